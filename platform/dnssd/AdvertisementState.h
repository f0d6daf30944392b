// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace korvel::platform {

// Where an advertisement of ServiceAdvertiser stands (its State).
struct AdvertisementState {
    enum class Status {
        registering,        // on its way, or re-registering after a host-name change
        advertised,         // registered and announced under `name`
        daemonUnavailable,  // no avahi-daemon (or no system bus); waiting for it
        failed,             // the daemon refused the service; `error` says why
    };
    Status status = Status::registering;
    std::string name;   // the instance name in use; set only while advertised
    std::string error;  // Avahi's description of the failure; set only when failed
    bool operator==(const AdvertisementState&) const = default;
};

}  // namespace korvel::platform
