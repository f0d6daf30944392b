// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ports/PortPreset.h"

namespace korvel {

namespace PortPresets {

std::string_view rawValue(PortPreset preset) {
    switch (preset) {
        case PortPreset::common:
            return "common";
        case PortPreset::web:
            return "web";
        case PortPreset::admin:
            return "admin";
        case PortPreset::databases:
            return "databases";
        case PortPreset::mail:
            return "mail";
        case PortPreset::wellKnown:
            return "wellKnown";
    }
    return {};
}

std::optional<PortPreset> fromRawValue(std::string_view text) {
    for (auto preset : all) {
        if (rawValue(preset) == text) return preset;
    }
    return std::nullopt;
}

std::vector<std::uint16_t> ports(PortPreset preset) {
    switch (preset) {
        case PortPreset::common:
            return {21,  22,  23,  25,  53,   80,   110,  135,  139,  143,  389,  443, 445,
                    587, 631, 993, 995, 1433, 3306, 3389, 5432, 5900, 8080, 8443, 9100};
        case PortPreset::web:
            return {80,   443,  3000, 5000, 8000, 8008, 8080,
                    8081, 8088, 8123, 8443, 8888, 9000, 9090};
        case PortPreset::admin:
            return {22, 23, 161, 2222, 3389, 5900, 5985, 5986, 6443, 8006, 8291, 8728, 8729, 10000};
        case PortPreset::databases:
            return {1433, 1521, 3306, 5432, 6379, 9200, 11211, 27017};
        case PortPreset::mail:
            return {25, 110, 143, 465, 587, 993, 995};
        case PortPreset::wellKnown: {
            std::vector<std::uint16_t> list;
            for (std::uint16_t port = 1; port <= 1024; ++port) list.push_back(port);
            return list;
        }
    }
    return {};
}

}  // namespace PortPresets

const std::set<std::uint16_t>& tlsPorts() {
    static const std::set<std::uint16_t> ports{443,  465,  636,  990,  993,  995,  2376, 3269,
                                               4443, 5061, 5986, 6443, 8006, 8443, 8729, 8883};
    return ports;
}

const std::set<std::uint16_t>& httpPorts() {
    static const std::set<std::uint16_t> ports{80,   3000, 5000, 8000, 8008, 8080, 8081,  8088,
                                               8123, 8200, 8888, 9000, 9090, 9200, 10000, 32400};
    return ports;
}

}  // namespace korvel
