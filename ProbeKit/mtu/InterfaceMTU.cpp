// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/mtu/InterfaceMTU.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace korvel {

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

struct InterfaceListDeleter {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

bool sameAddress(const sockaddr* entry, const sockaddr_storage& local) {
    if (!entry || entry->sa_family != local.ss_family) return false;
    if (local.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(entry)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr;
    }
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(entry)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr,
                       sizeof(in6_addr)) == 0;
}

}  // namespace

std::optional<int> interfaceMTU(const ProbeAddress& target) {
    int family = target.family == ProbeAddress::Family::v4 ? AF_INET : AF_INET6;
    Descriptor socket{::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return std::nullopt;

    // Connecting a datagram socket only chooses the route and the source address.
    sockaddr_storage remote{};
    std::memcpy(&remote, target.storage.data(), std::min(target.storage.size(), sizeof remote));
    constexpr std::uint16_t discardPort = 9;  // any non-zero port will do
    if (family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&remote)->sin_port = htons(discardPort);
    } else {
        reinterpret_cast<sockaddr_in6*>(&remote)->sin6_port = htons(discardPort);
    }
    socklen_t remoteLength = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&remote), remoteLength) != 0) {
        return std::nullopt;
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        return std::nullopt;
    }

    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return std::nullopt;
    std::unique_ptr<ifaddrs, InterfaceListDeleter> list(raw);
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!sameAddress(entry->ifa_addr, local)) continue;
        ifreq request{};
        std::strncpy(request.ifr_name, entry->ifa_name, IFNAMSIZ - 1);
        if (::ioctl(socket.fd, SIOCGIFMTU, &request) != 0) return std::nullopt;
        return request.ifr_mtu;
    }
    return std::nullopt;
}

}  // namespace korvel
