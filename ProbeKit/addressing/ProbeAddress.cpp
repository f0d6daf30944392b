// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/addressing/ProbeAddress.h"

#include "SubnetKit/addresses/Hashing.h"
#include "SubnetKit/addresses/IPv4.h"
#include "platform/runtime/Blocking.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace korvel {

namespace {

// Builds probe addresses from raw socket bytes, IPv4 values, numeric text or host names. Each
// successful path ends in fromSocketAddress, which checks the bytes and derives the numeric text,
// so family, storage and text agree. Text input first goes through resolveWith, whose flags and
// family argument separate the numeric, unrestricted and single-family variants. The coroutine
// runs the blocking variant on a worker pool and waits for its result.
constexpr std::size_t hostBufferSize = 1025;

// The caller must have checked that the bytes reach past the family field. memcpy is used because
// the span may not be aligned for a direct read.
sa_family_t familyField(std::span<const std::uint8_t> bytes) {
    sa_family_t family;
    std::memcpy(&family, bytes.data() + offsetof(sockaddr, sa_family), sizeof family);
    return family;
}

// The result is a view into the argument, so it is valid only as long as that text.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

std::optional<ProbeAddress> ProbeAddress::fromSocketAddress(std::span<const std::uint8_t> bytes) {
    // The family decides how many bytes are required, so this first check covers just the field
    // itself; the full size is checked once the family is known.
    if (bytes.size() < offsetof(sockaddr, sa_family) + sizeof(sa_family_t)) return std::nullopt;
    Family family;
    std::size_t structureSize;
    switch (familyField(bytes)) {
        case AF_INET6:
            family = Family::v6;
            structureSize = sizeof(sockaddr_in6);
            break;
        case AF_INET:
            family = Family::v4;
            structureSize = sizeof(sockaddr_in);
            break;
        default:
            return std::nullopt;
    }
    if (bytes.size() < structureSize) return std::nullopt;

    // An aligned copy: the bytes may sit anywhere.
    sockaddr_storage aligned{};
    // Copies only the structure, not the whole span, so extra trailing bytes cannot overrun the
    // local buffer.
    std::memcpy(&aligned, bytes.data(), structureSize);
    char host[hostBufferSize];
    // NI_NUMERICHOST formats the address without asking a name service.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&aligned), structureSize, host, sizeof host,
                    nullptr, 0, NI_NUMERICHOST) != 0) {
        return std::nullopt;
    }
    // Storage takes the entire input, including port and trailing bytes. Two values with the same
    // text can therefore still compare unequal.
    return ProbeAddress{family, {bytes.begin(), bytes.end()}, host};
}

ProbeAddress ProbeAddress::fromIPv4(IPv4 address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = 0;
    socketAddress.sin_addr.s_addr = htonl(address.rawValue);
    auto bytes = reinterpret_cast<const std::uint8_t*>(&socketAddress);
    // Every IPv4 address has a numeric form.
    return *fromSocketAddress({bytes, sizeof socketAddress});
}

namespace {

// The first IPv4 result, else the first IPv6 result, of the resolver asked for `addressFamily`.
Expected<ProbeAddress, ProbeError> resolveWith(std::string_view host, int addressFamily,
                                               int flags = 0) {
    using Family = ProbeAddress::Family;
    // getaddrinfo needs a terminated string, which a string_view does not promise, so the trimmed
    // name is copied.
    std::string name(trimmed(host));
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = addressFamily;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* raw = nullptr;
    int status = getaddrinfo(name.c_str(), nullptr, &hints, &raw);
    // Takes ownership before the status check so that every return frees the list. A null pointer
    // never reaches the deleter.
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    if (status != 0) return ProbeError::resolution(gai_strerror(status));
    if (!list) return ProbeError::resolution(gai_strerror(EAI_NONAME));

    std::optional<ProbeAddress> firstV4, firstV6;
    for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
        if (!entry->ai_addr) continue;
        auto bytes = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
        auto address = ProbeAddress::fromSocketAddress({bytes, entry->ai_addrlen});
        if (!address) continue;
        auto& slot = address->family == Family::v4 ? firstV4 : firstV6;
        // Only the first address of each family is kept, in resolver order. For the results v6 a,
        // v4 b, v4 c the function returns b. The bytes were copied, so the value outlives the
        // list.
        if (!slot) slot = std::move(address);
    }
    if (firstV4) return std::move(*firstV4);
    if (firstV6) return std::move(*firstV6);
    return ProbeError::resolution("keine Adresse gefunden");
}

}  // namespace

std::optional<ProbeAddress> ProbeAddress::fromNumeric(std::string_view text) {
    // White space around the text is accepted here too, since resolveWith trims it. The reason for
    // a failure is dropped.
    auto address = resolveWith(text, AF_UNSPEC, AI_NUMERICHOST);
    if (!address) return std::nullopt;
    return std::move(*address);
}

Expected<ProbeAddress, ProbeError> ProbeAddress::resolveBlocking(std::string_view host) {
    return resolveWith(host, AF_UNSPEC);
}

Expected<ProbeAddress, ProbeError> ProbeAddress::resolveBlocking(std::string_view host,
                                                                 Family family) {
    return resolveWith(host, family == Family::v4 ? AF_INET : AF_INET6);
}

asio::awaitable<Expected<ProbeAddress, ProbeError>> ProbeAddress::resolve(
    std::string host, platform::Runtime& runtime) {
    // The function captures a plain pointer: the frame keeps `host` alive across the wait.
    const std::string* name = &host;
    auto result = co_await platform::runBlocking(runtime.workers(),
                                                 [name] { return resolveBlocking(*name); });
    co_return result;
}

}  // namespace korvel

std::size_t std::hash<korvel::ProbeAddress>::operator()(
    const korvel::ProbeAddress& address) const noexcept {
    // Combines the same three fields that the defaulted equality compares, so equal addresses hash
    // alike. A field added to the type should be considered here as well.
    std::size_t seed = 0;
    korvel::hashCombine(seed, static_cast<int>(address.family));
    // The explicit length makes zero bytes inside the socket address count instead of ending the
    // text.
    korvel::hashCombine(seed,
                        std::string_view(reinterpret_cast<const char*>(address.storage.data()),
                                         address.storage.size()));
    korvel::hashCombine(seed, address.text);
    return seed;
}
