// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/IPv4Scope.h"
#include "SubnetKit/addresses/IPv6Scope.h"

#include <string_view>

namespace korvel::cli {

// The scope's case name ("privateUse", "globalUnicast"), as the program prints and writes to JSON.
std::string_view scopeName(IPv4Scope scope);
std::string_view scopeName(IPv6Scope scope);

}  // namespace korvel::cli
