// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/trace/TraceTarget.h"

#include "Common/text/UnicodeText.h"

#include <algorithm>

namespace korvel::TraceTarget {

namespace {

// Reduces typed text to a bare host and accepts it by syntax alone. validate() strips the text
// first; a colon that remains selects the IPv6 check, and everything else goes through the label
// check, which a dotted IPv4 address passes too. The helpers work on views into the caller's text,
// and only the accepted result is copied.
constexpr std::size_t maxNameLength = 253;
constexpr std::size_t maxLabelLength = 63;

bool isASCIIAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Counts code points; anything that passes is ASCII apart from an IPv6 zone.
std::size_t characterCount(std::string_view text) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so the two bytes of "ä" count once.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Drops a scheme, a path, a port or IPv6 brackets, and one trailing dot.
std::string_view strip(std::string_view t) {
    t = UnicodeText::trimWhitespace(t);
    if (auto scheme = t.find("://"); scheme != std::string_view::npos) t = t.substr(scheme + 3);
    if (auto slash = t.find('/'); slash != std::string_view::npos) t = t.substr(0, slash);

    auto close = t.find(']');
    if (!t.empty() && t.front() == '[' && close != std::string_view::npos) {
        t = t.substr(1, close - 1);
    } else if (std::count(t.begin(), t.end(), ':') == 1) {
        // A lone colon introduces a port, since an IPv6 address has at least two: "a.b:80" becomes
        // "a.b", while "::1" stays whole.
        t = t.substr(0, t.find(':'));
    }
    if (!t.empty() && t.back() == '.') t.remove_suffix(1);
    return t;
}

bool isValidIPv6(std::string_view t) {
    std::string_view address = t;
    std::string_view zone;
    if (auto percent = t.find('%'); percent != std::string_view::npos) {
        address = t.substr(0, percent);
        zone = t.substr(percent + 1);
    }
    constexpr std::string_view addressCharacters = "0123456789abcdefABCDEF:.%";
    if (address.find_first_not_of(addressCharacters) != std::string_view::npos) return false;
    if (address.find(':') == std::string_view::npos) return false;
    return UnicodeText::isLettersNumericsOr(zone, "");
}

bool isValidLabel(std::string_view label) {
    if (label.empty() || label.size() > maxLabelLength) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return isASCIIAlphanumeric(c) || c == '-' || c == '_'; });
}

bool isValidName(std::string_view t) {
    while (true) {
        auto dot = t.find('.');
        // For the last label `dot` is npos and substr takes the rest. "a..b" fails here on its
        // empty middle label.
        if (!isValidLabel(t.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        t.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<std::string> validate(std::string_view host) {
    std::string_view t = strip(host);
    // The empty test comes first because front() needs a character. A leading "-" would reach
    // traceroute as an option.
    if (t.empty() || characterCount(t) > maxNameLength || t.front() == '-') return std::nullopt;
    bool valid = t.find(':') != std::string_view::npos ? isValidIPv6(t) : isValidName(t);
    if (!valid) return std::nullopt;
    return std::string(t);
}

bool isIPv6(std::string_view target) {
    return target.find(':') != std::string_view::npos;
}

}  // namespace korvel::TraceTarget
