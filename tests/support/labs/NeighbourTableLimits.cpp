// SPDX-License-Identifier: Apache-2.0
// GCC 12 with the sanitizers at -O1 reports std::regex's std::function members as maybe
// uninitialized inside the standard headers; set before any include, where those locations are.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "support/labs/NeighbourTableLimits.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>

namespace korvel::test {
namespace {

std::optional<long> readValue(const std::filesystem::path& file) {
    std::ifstream in(file);
    long value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

bool writeValue(const std::filesystem::path& file, long value) {
    std::ofstream out(file);
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

NeighbourTableLimits::NeighbourTableLimits()
    : NeighbourTableLimits(std::filesystem::path(KORVEL_TEST_SUPPORT_DIR) /
                           "../../packaging/60-korvel-agent.conf") {}

NeighbourTableLimits::NeighbourTableLimits(const std::filesystem::path& sysctlDropIn) {
    static const std::regex limitLine(
        R"(^\s*(net\.ipv[46]\.neigh\.default\.gc_thresh[123])\s*=\s*([0-9]+)\s*$)");
    std::ifstream in(sysctlDropIn);
    std::string line;
    // Raised largest first and lowered smallest first, so that gc_thresh1 ≤ 2 ≤ 3 holds
    // between writes.
    std::vector<std::pair<std::string, long>> wanted;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_match(line, match, limitLine)) {
            wanted.emplace_back(match[1].str(), std::stol(match[2].str()));
        }
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [key, value] : wanted) {
        auto path = std::filesystem::path("/proc/sys");
        std::string relative = key;
        std::replace(relative.begin(), relative.end(), '.', '/');
        path /= relative;
        auto previous = readValue(path);
        if (!previous || *previous >= value) continue;
        if (writeValue(path, value)) raised_.push_back({path, *previous, value});
    }
}

NeighbourTableLimits::~NeighbourTableLimits() {
    for (auto it = raised_.rbegin(); it != raised_.rend(); ++it) {
        if (readValue(it->file) == it->applied) writeValue(it->file, it->previous);
    }
}

}  // namespace korvel::test
