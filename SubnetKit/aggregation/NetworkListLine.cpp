// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/aggregation/NetworkListLine.h"

#include "Common/text/UnicodeText.h"

namespace korvel {
namespace {

// Turns one line of text into a blank, invalid or entry result by stripping the comment, line
// ending and outer blanks, then trying a dashed range, a dotted mask and IPv4Network::parse in
// that order. Each accepted form is reduced to its first and last address, so a caller handles
// ranges and networks alike.
NetworkListLine entry(IPv4 first, IPv4 last) {
    return {NetworkListLine::Kind::entry, {first, last}};
}

const NetworkListLine invalid{NetworkListLine::Kind::invalid, {}};

}  // namespace

NetworkListLine NetworkListLine::parse(std::string_view line) {
    if (auto comment = line.find('#'); comment != std::string_view::npos) {
        line = line.substr(0, comment);
    }
    // Files written on other systems end their lines with CR LF.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    line = UnicodeText::trimBlanks(line);
    // The default kind is blank, so a line holding nothing but a comment is not reported as
    // invalid.
    if (line.empty()) return {};

    if (auto dash = line.find('-'); dash != std::string_view::npos) {
        auto first = IPv4::parse(UnicodeText::trimBlanks(line.substr(0, dash)));
        auto last = IPv4::parse(UnicodeText::trimBlanks(line.substr(dash + 1)));
        if (!first || !last || *last < *first) return invalid;
        return entry(*first, *last);
    }
    if (auto slash = line.find('/'); slash != std::string_view::npos) {
        // A dotted mask after the slash; a prefix length is left to IPv4Network::parse.
        auto mask = IPv4::parse(UnicodeText::trimBlanks(line.substr(slash + 1)));
        if (mask) {
            auto address = IPv4::parse(UnicodeText::trimBlanks(line.substr(0, slash)));
            auto prefix = IPv4Network::prefixLength(mask->rawValue);
            // Once the part after the slash has parsed as an address, the line is settled here and
            // does not fall through to IPv4Network::parse.
            if (!address || !prefix) return invalid;
            return entry(IPv4Network(*address, *prefix).networkAddress(),
                         IPv4Network(*address, *prefix).broadcast());
        }
    }
    auto network = IPv4Network::parse(line);
    if (!network) return invalid;
    return entry(network->networkAddress(), network->broadcast());
}

}  // namespace korvel
