// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace korvel::test {

// The JSON objects of a program's `--json` output, one per line; throws on a line that is not
// JSON, so stray text on stdout fails the test.
std::vector<nlohmann::json> jsonLines(const std::string& output);

}  // namespace korvel::test
