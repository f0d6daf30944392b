// SPDX-License-Identifier: Apache-2.0
#include "platform/net/HostResolution.h"

#include <netdb.h>
#include <sys/socket.h>
#include <cstring>
#include <memory>

namespace korvel::platform {

// Turns getaddrinfo's result list into asio endpoints, or its failure into a NetworkError; a
// successful result holds at least one endpoint.
std::variant<std::vector<asio::ip::tcp::endpoint>, NetworkError> resolveTCPHost(
    const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    // EAI_SYSTEM only says that the reason is in errno, which a later call could overwrite.
    if (status == EAI_SYSTEM) return NetworkError::posix(errno);
    if (status != 0) return NetworkError::dns(status);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, ::freeaddrinfo);

    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        // An asio endpoint has room for these two families only, so this check also bounds the
        // copy below.
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        asio::ip::tcp::endpoint endpoint;
        // The copied bytes include the family, which turns the default IPv4 endpoint into an IPv6
        // one where needed.
        std::memcpy(endpoint.data(), ai->ai_addr, ai->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    if (endpoints.empty()) return NetworkError::dns(EAI_NONAME);
    return endpoints;
}

}  // namespace korvel::platform
