// SPDX-License-Identifier: Apache-2.0
#include "support/TraceEvents.h"

#include <sstream>

namespace korvel::test {

std::string describe(const AgentEvent& event) {
    std::ostringstream out;
    switch (event.event) {
        case AgentEvent::Kind::target:
            out << "target " << event.host.value_or("?") << " " << event.address.value_or("?");
            break;
        case AgentEvent::Kind::hop:
            out << "hop " << (event.hop ? event.hop->ttl : -1);
            if (event.hop) {
                for (const auto& probe : event.hop->probes) {
                    out << " ";
                    if (probe.isLost()) {
                        out << "*";
                    } else {
                        out << probe.address.value_or("-") << "/";
                        if (probe.rtt) out << *probe.rtt;
                    }
                    if (probe.flag) out << *probe.flag;
                }
            }
            break;
        case AgentEvent::Kind::name:
            out << "name " << (event.hop ? event.hop->ttl : -1) << " "
                << event.address.value_or("?") << " " << event.hostname.value_or("?");
            break;
        case AgentEvent::Kind::done:
            out << "done";
            break;
        case AgentEvent::Kind::error:
            out << "error " << event.message.value_or("?");
            break;
        default:
            out << "kind " << static_cast<int>(event.event);
    }
    return out.str();
}

std::string describe(const std::vector<AgentEvent>& events) {
    std::string text;
    for (const auto& event : events) text += describe(event) + "\n";
    return text;
}

std::vector<std::string> described(const std::vector<AgentEvent>& events, AgentEvent::Kind kind) {
    std::vector<std::string> result;
    for (const auto& event : events) {
        if (event.event == kind) result.push_back(describe(event));
    }
    return result;
}

}  // namespace korvel::test
