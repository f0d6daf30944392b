// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPTable.h"

#include "support/ARPText.h"

#include <gtest/gtest.h>

using korvel::ARPRecord;
namespace ARPTable = korvel::ARPTable;

using korvel::test::describeEntries;

namespace {

// interface is optional here so that lines without a usable " on " part can be expected too.
// responds stays unset: this text says nothing about who answered.
ARPRecord rec(const char* ip, const char* mac, std::optional<std::string> interface) {
    return {ip, mac, std::move(interface), std::nullopt};
}

TEST(ARPTable, ParsesToolOutputLineByLine) {
    const std::string output =
        "? (198.18.1.98) at <incomplete> on c0\n"
        "? (198.18.1.1) at 0a:55:28:d4:2f:bf [ether] on c0\n"
        "\n"
        "? (198.18.1.50) at 02:00:00:00:00:50 [ether] PERM on c0\n"
        "router.lab (198.18.1.2) at 2:0:0:0:0:2 on en0 ifscope [ethernet]\n"
        "? (192.168.001.010) at AA-BB-CC-DD-EE-FF on en1\n"       // address kept as written
        "? (198.18.1.3) at 02:00:00:00:00:03 [ether]\n"           // no interface
        "? (198.18.1.4) at   02:00:00:00:00:04   on    eth1  \n"  // runs of spaces
        "? (198.18.1.5) at 02:00:00:00:00:05 on \n"               // nothing after " on "
        "? (198.18.1.255) at ff:ff:ff:ff:ff:ff on c0\n"           // broadcast
        "? (198.18.1.6) at 00:00:00:00:00:00 on c0\n"             // all zero
        "? (router.lab) at 02:00:00:00:00:07 on c0\n"             // a name, not an address
        "? (198.18.1.8 at 02:00:00:00:00:08 on c0\n"              // no ")"
        "? 198.18.1.9) at 02:00:00:00:00:09 on c0\n"              // no "("
        "? (198.18.1.10) 02:00:00:00:00:10 on c0\n"               // no " at "
        "? (198.18.1.11) at\n"                                    // nothing after " at "
        "? (198.18.1.12) at 02:00:00:00:00:12 on c0 (x) at y\n"
        "? (198.18.1.13) at 02:00:00:00:00:13\ton\tc0";  // tabs do not separate
    EXPECT_EQ(describeEntries(ARPTable::parse(output)),
              describeEntries({rec("198.18.1.1", "0a:55:28:d4:2f:bf", "c0"),
                               rec("198.18.1.50", "02:00:00:00:00:50", "c0"),
                               rec("198.18.1.2", "02:00:00:00:00:02", "en0"),
                               rec("192.168.001.010", "aa:bb:cc:dd:ee:ff", "en1"),
                               rec("198.18.1.3", "02:00:00:00:00:03", std::nullopt),
                               rec("198.18.1.4", "02:00:00:00:00:04", "eth1"),
                               rec("198.18.1.5", "02:00:00:00:00:05", std::nullopt),
                               rec("198.18.1.12", "02:00:00:00:00:12", "c0")}));
    // Empty output is a valid, empty table, not an error.
    EXPECT_TRUE(ARPTable::parse("").empty());
}

}  // namespace
