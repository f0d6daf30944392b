// SPDX-License-Identifier: Apache-2.0
// IEEE registry reader: never crashes on any file; every vendor found is non-empty.
#include "HistoryKit/vendors/MACVendors.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    korvel::MACVendors vendors;
    vendors.addRegistry(text);
    for (const char* mac : {"00:00:00:00:00:01", "f4:bd:9e:01:02:03", "70:b3:d5:f2:f1:23"}) {
        auto vendor = vendors.vendor(mac);
        if (vendor && vendor->empty()) std::abort();
    }
    return 0;
}
