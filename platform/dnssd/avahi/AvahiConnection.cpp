// SPDX-License-Identifier: Apache-2.0
#include "platform/dnssd/avahi/AvahiConnection.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <stdexcept>

namespace korvel::platform {

AvahiConnection::AvahiConnection(Events& events) : events_(events) {}

AvahiConnection::~AvahiConnection() {
    stop();
    if (client_) avahi_client_free(client_);
    // Frees the timer with every other watch of the poll.
    if (poll_) avahi_threaded_poll_free(poll_);
}

void AvahiConnection::start() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) throw std::runtime_error("avahi: cannot create the event loop");
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    timer_ = api->timeout_new(api, nullptr, &AvahiConnection::timerFired, this);
    if (!timer_) throw std::runtime_error("avahi: cannot create a timer");
    // Nothing runs on the poll yet, so the first client needs no lock.
    connect();
    if (avahi_threaded_poll_start(poll_) < 0) {
        throw std::runtime_error("avahi: cannot start the event loop thread");
    }
    running_ = true;
}

void AvahiConnection::stop() {
    if (!running_) return;
    avahi_threaded_poll_stop(poll_);
    running_ = false;
}

void AvahiConnection::connect() {
    if (client_) {
        avahi_client_free(client_);
        client_ = nullptr;
    }
    clientWorked_ = false;
    int error = 0;
    // The callback may run inside avahi_client_new already; it never relies on client_.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                           &AvahiConnection::clientCallback, this, &error);
    if (client) {
        client_ = client;
        return;
    }
    // Even with NO_FAIL there is no client when the system bus itself is missing.
    events_.clientLost(error);
    schedule(retryDelay);
}

void AvahiConnection::schedule(std::chrono::milliseconds delay) {
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(delay.count()), 0);
    avahi_threaded_poll_get(poll_)->timeout_update(timer_, &when);
}

void AvahiConnection::clientCallback(AvahiClient* client, AvahiClientState state, void* self) {
    auto& connection = *static_cast<AvahiConnection*>(self);
    if (state != AVAHI_CLIENT_FAILURE) {
        connection.clientWorked_ = true;
        connection.events_.clientStateChanged(client, state);
        return;
    }
    // Typically AVAHI_ERR_DISCONNECTED: the daemon or the bus went away. The client cannot be
    // freed inside its own callback, so the timer replaces it; a client that never worked is
    // retried after a pause instead of in a tight loop.
    connection.events_.clientLost(avahi_client_errno(client));
    connection.schedule(connection.clientWorked_ ? std::chrono::milliseconds(0) : retryDelay);
}

void AvahiConnection::timerFired(AvahiTimeout*, void* self) {
    static_cast<AvahiConnection*>(self)->connect();
}

}  // namespace korvel::platform
