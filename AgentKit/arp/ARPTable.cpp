// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPTable.h"

#include "SubnetKit/addresses/IPv4.h"
#include "SubnetKit/addresses/MACAddress.h"

#include <utility>

namespace korvel::ARPTable {
namespace {

// Splits at single spaces, dropping empty pieces.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ') continue;
        if (i > start) pieces.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return pieces;
}

std::optional<ARPRecord> parseLine(std::string_view line) {
    auto open = line.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    auto close = line.find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto at = line.find(" at ", close + 1);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view ip = line.substr(open + 1, close - open - 1);
    if (!IPv4::parse(ip)) return std::nullopt;

    std::string_view rest = line.substr(at + 4);
    auto restWords = words(rest);
    auto mac = MACAddress::normalize(restWords.empty() ? std::string_view() : restWords.front());
    if (!mac || *mac == "ff:ff:ff:ff:ff:ff") return std::nullopt;

    ARPRecord record{std::string(ip), *mac, std::nullopt, std::nullopt};
    if (auto on = rest.find(" on "); on != std::string_view::npos) {
        auto interfaceWords = words(rest.substr(on + 4));
        if (!interfaceWords.empty()) record.interface = std::string(interfaceWords.front());
    }
    return record;
}

}  // namespace

std::vector<ARPRecord> parse(std::string_view text) {
    std::vector<ARPRecord> records;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (auto entry = parseLine(line)) records.push_back(std::move(*entry));
    }
    return records;
}

}  // namespace korvel::ARPTable
