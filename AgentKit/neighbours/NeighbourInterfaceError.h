// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/survey/IPv6Survey.h"

#include <string_view>

namespace korvel {

// The German text of a neighbours request's error event for an interface it cannot survey.
std::string_view description(IPv6Survey::InterfaceError error);

}  // namespace korvel
