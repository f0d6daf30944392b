// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/tcp/TCPState.h"
#include "platform/runtime/Runtime.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// One TCP connect attempt with a deadline; nothing is sent, and the socket is closed as soon
// as the outcome is known.
namespace TCPProbe {

// The outcome of a connect() error number, whether connect() returned it at once or the
// kernel reported it later; none for local shortages worth another try (EMFILE, ENFILE,
// EADDRNOTAVAIL, ENOBUFS, EAGAIN), which say nothing about the target.
std::optional<TCPState> stateForError(int error);

// Connects to `host` (a numeric address, or a name resolved on the runtime's workers) and
// `port` within `timeout` seconds. A local shortage is waited out within the deadline and
// gives `localFailure` if it lasts. Runs on the awaiting coroutine's executor.
asio::awaitable<TCPState> connect(platform::Runtime& runtime, std::string host, std::uint16_t port,
                                  double timeout);

}  // namespace TCPProbe

}  // namespace korvel
