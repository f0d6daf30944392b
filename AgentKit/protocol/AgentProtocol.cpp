// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentProtocol.h"

#include "Common/text/UnicodeText.h"

#include <algorithm>

namespace korvel::AgentProtocol {

namespace {

// A decimal port with an optional leading "+", as integer parsing of user input accepts it.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<Address> parseAddress(std::string_view text) {
    text = UnicodeText::trimWhitespace(text);
    if (text.empty()) return std::nullopt;

    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (host.empty()) return std::nullopt;
        if (rest.empty()) return Address{std::string(host), port};
        if (rest.front() != ':') return std::nullopt;
        auto parsed = parsePort(rest.substr(1));
        if (!parsed) return std::nullopt;
        return Address{std::string(host), *parsed};
    }

    std::string_view host = text;
    std::uint16_t result = port;
    if (std::count(text.begin(), text.end(), ':') == 1) {
        auto colon = text.find(':');
        host = text.substr(0, colon);
        auto parsed = parsePort(text.substr(colon + 1));
        if (!parsed) return std::nullopt;
        result = *parsed;
    }
    if (host.empty() || !UnicodeText::isLettersNumericsOr(host, ".-_:%")) return std::nullopt;
    return Address{std::string(host), result};
}

std::string addressText(std::string_view host, std::uint16_t port) {
    std::string text;
    if (host.find(':') != std::string_view::npos) {
        text.append("[").append(host).append("]");
    } else {
        text.append(host);
    }
    return text.append(":").append(std::to_string(port));
}

}  // namespace korvel::AgentProtocol
