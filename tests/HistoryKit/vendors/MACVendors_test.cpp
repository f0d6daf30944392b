// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/vendors/MACVendors.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using korvel::MACVendors;

// Looks up hardware addresses first in a small registry given as text, then in the one installed
// on the system. For each address, vendor gives the maker or nothing, while describe gives a text
// for display: the maker, a label for locally administered addresses, or an empty string.
TEST(MACVendors, LongestRegisteredBlockWinsAndLocalAddressesHaveNoVendor) {
    MACVendors vendors;
    // Assignments of 6, 7 and 9 hex digits cover ever smaller blocks. 00:55:da:1f:ff:ff starts
    // with 0055DA1 and gets the small block; 00:55:da:2f:ff:ff fits only 0055DA. The small block
    // is listed first, so a later, shorter entry must not override it.
    vendors.addRegistry(
        "Registry,Assignment,Organization Name,Organization Address\r\n"
        "MA-L,F4BD9E,\"Cisco Systems, Inc\",80 West Tasman Drive San Jose CA US 94568 \r\n"
        "MA-L,70B3D5,IEEE Registration Authority,445 Hoes Lane Piscataway NJ US 08554 \n"
        "MA-S,70B3D5F2F,\"Quoted \"\"Name\"\" GmbH\",\"Street 1,\nCity\"\n"
        "MA-M,0055DA1,Small Block Ltd,\n"
        "MA-L,0055DA,Big Block Corp,\n"
        "MA-L,ZZZZZZ,Not hex,\n"
        "MA-L,001122,,\n"
        "garbage line without commas\n");
    struct Case {
        std::string mac;
        std::optional<std::string> vendor;
        std::string description;
    };
    // The bit 0x02 of the first byte marks a local address: f6 is f4 with that bit set, so the
    // entry for F4BD9E does not apply.
    const Case cases[] = {
        {"F4:BD:9E:01:02:03", "Cisco Systems, Inc", "Cisco Systems, Inc"},
        {"f4bd.9e01.0203", "Cisco Systems, Inc", "Cisco Systems, Inc"},
        {"70:b3:d5:f2:f1:23", "Quoted \"Name\" GmbH", "Quoted \"Name\" GmbH"},
        {"70:b3:d5:f3:00:00", "IEEE Registration Authority", "IEEE Registration Authority"},
        {"00:55:da:1f:ff:ff", "Small Block Ltd", "Small Block Ltd"},
        {"00:55:da:2f:ff:ff", "Big Block Corp", "Big Block Corp"},
        {"00:11:22:33:44:55", std::nullopt, ""},
        {"f6:bd:9e:01:02:03", std::nullopt, std::string(MACVendors::kLocallyAdministered)},
        {"02:00:00:00:00:50", std::nullopt, std::string(MACVendors::kLocallyAdministered)},
        {"03:00:00:00:00:01", std::nullopt, ""},  // a group address: no maker, not "local"
        {"not a mac", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vendors.vendor(c.mac), c.vendor) << c.mac;
        EXPECT_EQ(vendors.describe(c.mac), c.description) << c.mac;
    }
    EXPECT_TRUE(MACVendors::isLocallyAdministered("02:42:ac:11:00:02"));
    EXPECT_FALSE(MACVendors::isLocallyAdministered("00:42:ac:11:00:02"));
}

// The registry Debian ships (package ieee-data, installed by scripts/install-deps).
TEST(MACVendors, ReadsTheInstalledRegistry) {
    auto vendors = MACVendors::load(std::string(MACVendors::kDefaultDirectory));
    ASSERT_FALSE(vendors.empty()) << "package ieee-data is missing";
    auto xerox = vendors.vendor("00:00:00:00:00:01");  // the first block ever assigned
    ASSERT_TRUE(xerox);
    EXPECT_NE(xerox->find("XEROX"), std::string::npos) << *xerox;
    // A missing folder gives an empty registry instead of an exception.
    EXPECT_TRUE(MACVendors::load("/nonexistent").empty());
}

}  // namespace
