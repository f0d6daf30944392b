#include "ProbeKit/ports/PortList.h"

#include <set>
#include <string>

namespace korvel::PortList {

namespace {

// One UTF-8 encoded character at `at`, if it is a separator; its length in bytes.
std::size_t separatorLength(std::string_view text, std::size_t at) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte == ',' || byte == ';' || byte == ' ' || (byte >= 0x09 && byte <= 0x0d)) return 1;
    auto startsWith = [&](std::string_view sequence) {
        return text.substr(at, sequence.size()) == sequence;
    };
    // Unicode white space outside ASCII: NEL, NBSP, OGHAM SPACE MARK, U+2000…U+200A, LINE and
    // PARAGRAPH SEPARATOR, NNBSP, MMSP, IDEOGRAPHIC SPACE.
    if (startsWith("\xc2\x85") || startsWith("\xc2\xa0")) return 2;
    if (startsWith("\xe1\x9a\x80") || startsWith("\xe2\x80\xa8") || startsWith("\xe2\x80\xa9") ||
        startsWith("\xe2\x80\xaf") || startsWith("\xe2\x81\x9f") || startsWith("\xe3\x80\x80")) {
        return 3;
    }
    if (at + 2 < text.size() && byte == 0xe2 && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        auto last = static_cast<unsigned char>(text[at + 2]);
        if (last >= 0x80 && last <= 0x8a) return 3;
    }
    return 0;
}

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
    std::size_t at = 0;
    while (at < text.size()) {
        if (std::size_t length = separatorLength(text, at)) {
            at += length;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && separatorLength(text, end) == 0) ++end;
        anyToken = true;
        if (!addToken(text.substr(at, end - at), ports)) return std::nullopt;
        at = end;
    }
    if (!anyToken) return std::nullopt;
    return std::vector<std::uint16_t>(ports.begin(), ports.end());
}

}  // namespace korvel::PortList
