// SPDX-License-Identifier: Apache-2.0
#include "support/ARPText.h"

namespace korvel::test {

// Turns lists of records, neighbours and events into text, one line per item in the order given,
// so that whole lists can be compared as strings. An empty list gives an empty string, and a
// missing interface or responds value is written as a dash.
std::string describeEntries(const std::vector<ARPRecord>& records) {
    std::string out;
    for (const auto& r : records) {
        out += r.ip + " " + r.mac + " " + r.interface.value_or("-") + " " +
               (r.responds ? (*r.responds ? "responds" : "silent") : "-") + "\n";
    }
    return out;
}

std::string describeNeighbours(const std::vector<LANNeighbour>& neighbours) {
    std::string out;
    for (const auto& n : neighbours) {
        out += n.address.description() + " " + n.mac + " " + n.interface.value_or("-") + "\n";
    }
    return out;
}

std::string describeARPEvents(const std::vector<AgentEvent>& events) {
    std::string out;
    for (const auto& event : events) {
        out += event.id + " " + std::string(rawText(event.event));
        // Message and entry count are independent of each other; an event with both shows the
        // message first.
        if (event.message) out += " " + *event.message;
        if (event.entries) out += " (" + std::to_string(event.entries->size()) + " entries)";
        out += "\n";
    }
    return out;
}

}  // namespace korvel::test
