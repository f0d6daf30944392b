// SPDX-License-Identifier: Apache-2.0
#include "cli/support/FiniteNumber.h"

#include <cmath>
#include <string>

namespace korvel::cli {

// Builds a validator that reads the argument as a double and returns an error text, or an empty
// string to accept it. The argument itself is not changed.
CLI::Validator finiteNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value)) return "not a number: " + text;
            if (!std::isfinite(value)) return "not a finite number: " + text;
            return {};
        },
        "", "finite");
}

}  // namespace korvel::cli
