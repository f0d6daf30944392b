// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace korvel {

// Why an arp request names no network the agent will sweep. The description is the German text
// of the request's error event.
enum class ARPNetworkError {
    invalid,   // absent, unparsable, or not in the address/prefix form
    tooLarge,  // more usable hosts than a /20
};

std::string_view description(ARPNetworkError error);

}  // namespace korvel
