// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/addressing/ReverseDNS.h"

#include "Common/text/UnicodeText.h"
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
    // A name from DNS may hold any bytes; what we pass on is valid UTF-8.
    return UnicodeText::sanitized(host);
}

asio::awaitable<std::optional<std::string>> ReverseDNS::lookup(ProbeAddress address,
                                                               platform::Runtime& runtime) {
    // The function captures a plain pointer: the frame keeps `address` alive across the wait.
    const ProbeAddress* target = &address;
    auto name = co_await platform::runBlocking(runtime.lookups(),
                                               [target] { return lookupBlocking(*target); });
    co_return name;
}

std::string shortHostName(const std::string& name) {
    for (auto suffix : localSuffixes) {
        if (endsWithIgnoringCase(name, suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

}  // namespace korvel
