// SPDX-License-Identifier: Apache-2.0
// Port-list parser: never crashes; a result is non-empty, strictly ascending, free of port 0,
// within the size limit, and printing it back as a comma list parses to the same ports.
#include "ProbeKit/ports/PortList.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ports = korvel::PortList::parse(text);
    if (!ports) return 0;
    if (ports->empty() || ports->size() > korvel::PortList::maxPorts) std::abort();
    std::string printed;
    for (std::size_t i = 0; i < ports->size(); ++i) {
        if ((*ports)[i] == 0 || (i > 0 && (*ports)[i - 1] >= (*ports)[i])) std::abort();
        printed += std::to_string((*ports)[i]) + ",";
    }
    if (korvel::PortList::parse(printed) != ports) std::abort();
    return 0;
}
