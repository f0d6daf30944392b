// SPDX-License-Identifier: Apache-2.0
#include "support/JSONLines.h"

#include <sstream>

namespace korvel::test {

std::vector<nlohmann::json> jsonLines(const std::string& output) {
    std::vector<nlohmann::json> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

}  // namespace korvel::test
