#include "AgentKit/trace/ReverseLookup.h"

#include "SubnetKit/text/UnicodeText.h"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

namespace korvel::ReverseLookup {

std::optional<std::string> hostName(const std::string& address) {
    // Numeric conversion only: no name service is asked to turn the text into an address.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

    char name[1025];
    if (getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) != 0) {
        return std::nullopt;
    }
    // A name from DNS may hold any bytes; the wire needs valid UTF-8.
    return UnicodeText::sanitized(name);
}

}  // namespace korvel::ReverseLookup
