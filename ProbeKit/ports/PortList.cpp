// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ports/PortList.h"

#include "Common/text/UnicodeText.h"

#include <algorithm>
#include <set>
#include <string>

namespace korvel::PortList {

namespace {

std::optional<std::uint16_t> parsePort(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool addToken(std::string_view token, std::set<std::uint16_t>& ports) {
    auto dash = token.find('-');
    std::string_view first = token.substr(0, dash);
    std::optional<std::uint16_t> low = parsePort(first);
    if (!low) return false;
    std::uint16_t high = *low;
    if (dash != std::string_view::npos) {
        std::string_view second = token.substr(dash + 1);
        if (second.find('-') != std::string_view::npos) return false;  // three pieces
        auto parsed = parsePort(second);
        if (!parsed || *parsed < *low) return false;
        high = *parsed;
    }
    for (std::uint32_t port = *low; port <= high; ++port) {
        ports.insert(static_cast<std::uint16_t>(port));
        if (ports.size() > maxPorts) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::uint16_t>> parse(std::string_view text) {
    std::set<std::uint16_t> ports;
    bool anyToken = false;
    // Commas and semicolons separate like white space (Unicode's, line ends included).
    std::string spaced(text);
    std::replace_if(
        spaced.begin(), spaced.end(), [](char c) { return c == ',' || c == ';'; }, ' ');
    for (std::string_view token : UnicodeText::splitAtWhitespace(spaced)) {
        anyToken = true;
        if (!addToken(token, ports)) return std::nullopt;
    }
    if (!anyToken) return std::nullopt;
    return std::vector<std::uint16_t>(ports.begin(), ports.end());
}

}  // namespace korvel::PortList
