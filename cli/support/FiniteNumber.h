// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <CLI/CLI.hpp>

namespace korvel::cli {

// Refuses "nan", "inf" and the like, which pass CLI::Range (every comparison with NaN is false)
// and are no number of seconds. Goes after the option's range check.
CLI::Validator finiteNumber();

}  // namespace korvel::cli
