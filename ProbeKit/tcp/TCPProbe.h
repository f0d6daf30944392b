// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/tcp/TCPState.h"
#include "platform/runtime/Runtime.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// One TCP connect attempt with a deadline; nothing is sent, and the socket is closed as soon
// as the outcome is known.
namespace TCPProbe {

// The outcome of a connect() error number, whether connect() returned it at once or the
// kernel reported it later; none for local shortages worth another try (EMFILE, ENFILE,
// EADDRNOTAVAIL, ENOBUFS, EAGAIN), which say nothing about the target.
std::optional<TCPState> stateForError(int error);

// Connects to `host` (a numeric address, or a name resolved on the runtime's workers) and
// `port` within `timeout` seconds, the resolution included. Every address of a name is tried
// in turn (platform::attemptInTurn): the first open one wins; without one, a refusal, else the
// first address's outcome. A local shortage is waited out within the deadline and gives
// `localFailure` if it lasts. Precondition: a finite timeout of at least 0
// (std::invalid_argument; more than a day counts as a day).
asio::awaitable<TCPState> connect(platform::Runtime& runtime, std::string host, std::uint16_t port,
                                  double timeout);

// The same for numeric addresses given in the resolver's stead (std::invalid_argument for
// anything else).
asio::awaitable<TCPState> connectToAny(platform::Runtime& runtime,
                                       std::vector<std::string> addresses, std::uint16_t port,
                                       double timeout);

}  // namespace TCPProbe

}  // namespace korvel
