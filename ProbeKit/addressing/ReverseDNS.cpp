#include "ProbeKit/addressing/ReverseDNS.h"

#include "platform/runtime/Blocking.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace korvel {

namespace {

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string validUTF8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t minimum = 0;
        if (byte < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000;
        }
        bool valid = length != 0 && i + length <= bytes.size();
        std::uint32_t codePoint = valid ? byte & (0x7F >> length) : 0;
        for (std::size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        valid = valid && codePoint >= minimum && codePoint <= 0x10FFFF &&
                !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(replacement);
            ++i;
        }
    }
    return out;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// Local DNS suffixes of home networks, tried in this order. "fritz.box" is the local domain
// that AVM's FRITZ!Box routers hand out, common in German homes.
constexpr std::array<std::string_view, 6> localSuffixes = {
    ".localdomain", ".local", ".lan", ".home", ".fritz.box", ".fritz.box.",
};

}  // namespace

std::optional<std::string> ReverseDNS::lookupBlocking(const ProbeAddress& address) {
    if (address.storage.empty()) return std::nullopt;
    sockaddr_storage aligned{};
    auto length = std::min(address.storage.size(), sizeof aligned);
    std::memcpy(&aligned, address.storage.data(), length);
    char host[1025];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&aligned), static_cast<socklen_t>(length),
                    host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
        return std::nullopt;
    }
    return validUTF8(host);
}

asio::awaitable<std::optional<std::string>> ReverseDNS::lookup(ProbeAddress address) {
    // The function captures a plain pointer: the frame keeps `address` alive across the wait.
    const ProbeAddress* target = &address;
    auto name = co_await platform::runBlocking([target] { return lookupBlocking(*target); });
    co_return name;
}

std::string shortHostName(const std::string& name) {
    for (auto suffix : localSuffixes) {
        if (endsWithIgnoringCase(name, suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

}  // namespace korvel
