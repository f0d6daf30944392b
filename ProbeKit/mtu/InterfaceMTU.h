// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"

#include <optional>

namespace korvel {

// The MTU of the interface that the routing table picks for `target`: the natural maximum of a
// path MTU search. It is the interface's own MTU, not the path MTU the kernel may have cached
// for the route (IP_MTU), which would hide a larger path that has opened up again. Nothing when
// there is no route or the interface cannot be read. Sends nothing.
std::optional<int> interfaceMTU(const ProbeAddress& target);

}  // namespace korvel
