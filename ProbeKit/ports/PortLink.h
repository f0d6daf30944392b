// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Turns an open port into a link the user can follow: a web page, a file share or a remote
// session.
namespace PortLink {

enum class Kind { web, fileShare, remoteAccess };

std::string_view rawValue(Kind kind);

// "https://host[:port]/" for TLS web ports, "http://host[:port]/" for web ports or a banner
// beginning with "HTTP/", "ssh://host" and the like for 22, 445, 548, 3389, 5900; an IPv6
// literal gets brackets. Nothing for other ports or a host that makes no valid URL.
std::optional<std::string> url(std::string_view host, std::uint16_t port,
                               const std::optional<std::string>& banner);

// The kind of url() for this port and banner; nothing when there is no link.
std::optional<Kind> kind(std::uint16_t port, const std::optional<std::string>& banner);

}  // namespace PortLink

}  // namespace korvel
