// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/records/ScanHost.h"

#include "Common/text/CaseFolding.h"
#include "SubnetKit/addresses/IPv4.h"

#include <algorithm>
#include <vector>

namespace korvel {
namespace {

// Decides whether a host fits a search text by splitting the lower-cased query at blanks and
// looking for every piece in one lower-cased text built from the host's fields. The pieces are
// views into the lowered query, which must outlive them.
bool isQueryBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isQueryBlank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !isQueryBlank(text[i])) ++i;
        // Trailing blanks end the loop with nothing collected, so no empty piece arises: " nas  10
        // " gives "nas" and "10".
        if (i > start) result.push_back(text.substr(start, i - start));
    }
    return result;
}

}  // namespace

bool ScanHost::matches(std::string_view query, std::optional<std::string_view> extra) const {
    std::string lowered = CaseFolding::lowercased(query);
    auto wanted = pieces(lowered);
    if (wanted.empty()) return true;

    std::string haystack = IPv4(ip).description();
    auto add = [&haystack](std::string_view text) {
        // A piece never contains a newline, so it cannot match across the border of two fields.
        haystack += '\n';
        haystack += CaseFolding::lowercased(text);
    };
    if (name) add(*name);
    if (mac) {
        add(*mac);
        // Lets a query such as "aabb" find "aa:bb:cc:dd:ee:ff".
        std::string bare = *mac;
        bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
        add(bare);
    }
    for (const std::string& address : ipv6) add(address);
    if (extra) add(*extra);
    return std::all_of(wanted.begin(), wanted.end(), [&haystack](std::string_view piece) {
        return haystack.find(piece) != std::string::npos;
    });
}

}  // namespace korvel
