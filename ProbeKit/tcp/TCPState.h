// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace korvel {

// What a TCP connect attempt found.
struct TCPState {
    enum class Kind {
        open,         // connected; `ms` from the start of the attempt
        refused,      // the peer rejected the connection
        unreachable,  // network or host unreachable, or any other failure of the connection
        timeout,      // no outcome before the deadline (a silent drop), or the stack gave up
        // This machine could not make the attempt until the deadline (no file descriptor or
        // local port free): says nothing about the target.
        localFailure,
    };

    Kind kind = Kind::timeout;
    double ms = 0;  // only for open

    static TCPState open(double ms) { return {Kind::open, ms}; }
    static TCPState refused() { return {Kind::refused, 0}; }
    static TCPState unreachable() { return {Kind::unreachable, 0}; }
    static TCPState timeout() { return {Kind::timeout, 0}; }
    static TCPState localFailure() { return {Kind::localFailure, 0}; }

    bool isOpen() const { return kind == Kind::open; }
    bool operator==(const TCPState&) const = default;
};

// "open", "refused", "unreachable", "timeout", "localFailure".
std::string_view rawValue(TCPState::Kind kind);

}  // namespace korvel
