// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/watch.h>

#include <chrono>

namespace korvel::platform {

// A connection to avahi-daemon that outlives the daemon. It owns an AvahiThreadedPoll and one
// AvahiClient made with AVAHI_CLIENT_NO_FAIL, so a missing daemon is waited for rather than an
// error. The library does not reconnect a client whose daemon went away, and cannot make one
// at all without a system bus; this class replaces the client in both cases, by itself.
//
// Used by the DNS-SD module's advertiser and browser; not meant for code outside the module.
class AvahiConnection {
  public:
    // What the owner learns. Calls come on the poll thread with the poll lock held (or, during
    // start(), on the thread calling start()), so they may use any Avahi call except the poll
    // lock itself.
    class Events {
      public:
        // `client` is usable and in `state`: S_REGISTERING, S_RUNNING, S_COLLISION or
        // CONNECTING (waiting for the daemon). The pointer may be a new client.
        virtual void clientStateChanged(AvahiClient* client, AvahiClientState state) = 0;
        // The client failed or could not be made (`error` is the Avahi error code). Every
        // entry group, browser and resolver made from it is gone and must be forgotten, not
        // freed. A new client follows without further action.
        virtual void clientLost(int error) = 0;

      protected:
        ~Events() = default;
    };

    // How long to wait before trying again when no client can be made (no system bus).
    static constexpr std::chrono::milliseconds retryDelay{1000};

    explicit AvahiConnection(Events& events);
    ~AvahiConnection();
    AvahiConnection(const AvahiConnection&) = delete;
    AvahiConnection& operator=(const AvahiConnection&) = delete;

    // Makes the first client and starts the poll thread. Throws std::runtime_error when the
    // poll or its thread cannot be created. Call once, when the Events object is ready.
    void start();

    // Stops the poll thread: no Events call runs after this returns. The client stays, so the
    // owner can still free its own objects with blocking calls (without the lock); the
    // destructor frees the client. Never call from an Events callback.
    void stop();

  private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* self);
    static void timerFired(AvahiTimeout* timeout, void* self);

    void connect();
    void schedule(std::chrono::milliseconds delay);

    Events& events_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiTimeout* timer_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool clientWorked_ = false;  // the current client reached a state other than FAILURE
    bool running_ = false;
};

}  // namespace korvel::platform
