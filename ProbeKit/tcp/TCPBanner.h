// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/Runtime.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvel {

// The one-line banner of a TCP service: the first line it sends, or, for web servers, the
// status line and the Server header.
namespace TCPBanner {

// How long a banner read may take in a scan.
inline constexpr double scanTimeout = 1.5;
// Only this many bytes of what a service sends are examined.
inline constexpr std::size_t examinedBytes = 1024;

// The banner in received bytes: with `http`, or when the text begins with "HTTP/", the status
// line and " · " and the Server header's value; otherwise the first non-empty line when at
// least 80 % of it is printable ASCII. Printable ASCII only, each part at most 120 characters.
std::optional<std::string> extract(std::span<const std::uint8_t> bytes, bool http);

// The HEAD request for `host` (an IPv6 literal is put in brackets, as a Host header needs).
std::string headRequest(const std::string& host);

// Connects to `host` (a numeric address) and `port`; with `http` sends the HEAD request first;
// reads until the first line end (the end of the header block with `http`), the peer's close,
// or `timeout` seconds after the start; returns the banner of what came, or nothing.
// Precondition: a finite timeout of at least 0 (std::invalid_argument; more than a day counts as
// a day). The check comes when the coroutine starts, before it connects.
asio::awaitable<std::optional<std::string>> grab(std::string host, std::uint16_t port, bool http,
                                                 double timeout);

}  // namespace TCPBanner

}  // namespace korvel
