// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Constants of the agent protocol and the address form users type and see.
namespace korvel::AgentProtocol {

// DNS-SD service type under which agents advertise and clients browse.
inline constexpr std::string_view serviceType = "_korvelagent._tcp";
// The port the agent tries first, and the default port of a typed address.
inline constexpr std::uint16_t port = 5033;
// Protocol version sent in every hello event.
inline constexpr int version = 1;
// Limit of every line buffer on the protocol's connections and on traceroute's output.
inline constexpr std::size_t maxLineLength = 65536;

struct Address {
    std::string host;
    std::uint16_t port = AgentProtocol::port;

    bool operator==(const Address&) const = default;
};

// A typed agent address: "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.
// Nothing when the text is blank, the port is empty or not a 16-bit number, or an unbracketed
// host holds anything but letters, numerics and ".-_:%".
std::optional<Address> parseAddress(std::string_view text);

// "host:port", or "[host]:port" when the host contains a colon.
std::string addressText(std::string_view host, std::uint16_t port);

}  // namespace korvel::AgentProtocol
