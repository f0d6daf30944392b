// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/dnssd/AdvertisementState.h"
#include "platform/runtime/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvel::platform {

// Advertises one DNS-SD service through avahi-daemon for as long as the object lives: instance
// name, type (such as "_korvelagent._tcp"), the default domain, this host, a port, no TXT
// record. Destroying it withdraws the service.
//
// Name collisions are settled here: when another service on this machine or on the link
// already uses the name, the service is registered under Avahi's alternative name ("Name #2",
// "Name #3", ...). The state reports the name actually in use.
//
// A missing or vanished avahi-daemon (or system bus) is not an error for the owner: the state
// says so, and the service is registered again as soon as the daemon is back.
//
// Threads: construction and destruction may happen on any thread (not inside an Avahi
// callback). Destruction blocks until the service is withdrawn from the daemon, at most for a
// D-Bus call's time-out when the daemon hangs.
class ServiceAdvertiser {
  public:
    using State = AdvertisementState;
    using StateHandler = std::function<void(const State&)>;

    // Starts advertising at once. `onStateChange` runs on `queue` after every change of the
    // state; the initial state is `registering` and is not reported. A name longer than the
    // 63 bytes a DNS label can hold is shortened at a character boundary. Throws
    // std::runtime_error only when Avahi's event loop cannot be set up.
    ServiceAdvertiser(std::string name, std::string type, std::uint16_t port, SerialQueue queue,
                      StateHandler onStateChange);
    // Withdraws the service. A state change already queued is dropped: once this returns, no
    // handler call starts (one running at that moment on another thread may still finish).
    ~ServiceAdvertiser();

    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::platform
