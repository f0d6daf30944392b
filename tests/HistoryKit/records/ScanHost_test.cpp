// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/records/ScanRecord.h"

#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace korvel::test;
using korvel::ScanHost;

// Runs host matching and address filling on hand-built hosts, without touching any files. Matching
// goes through a table in which each row gives a host, a query, an optional extra text and the
// expected answer. Filling is checked on the record that withMACs returns, compared with the one
// it was called on.
TEST(ScanHost, MatchesWhenEveryPieceOfTheQueryOccursSomewhere) {
    const ScanHost printer = host("192.168.1.20", "aa:bb:cc:dd:ee:ff", "Printer-2");
    const ScanHost bare = host("10.0.0.7");
    struct Case {
        // The last row binds this reference to a temporary host. Brace initialisation of an
        // aggregate keeps that temporary alive as long as the array; a constructor in Case would
        // end that.
        const ScanHost& host;
        std::string query;
        std::optional<std::string_view> extra;
        bool matches;
    };
    const Case cases[] = {
        {printer, "", std::nullopt, true},
        {bare, " \t\n ", std::nullopt, true},
        {printer, "192.168 printer", std::nullopt, true},
        {printer, "PRINTER\t192.168.1.2", std::nullopt, true},
        {printer, "aabbcc", std::nullopt, true},  // a MAC typed without colons
        {printer, "DD:EE", std::nullopt, true},
        {printer, "printer scanner", std::nullopt, false},  // all pieces must match
        {printer, "0:aa", std::nullopt, false},             // the fields are searched one by one
        {printer, "hewlett", "Hewlett Packard", true},      // the extra text (a vendor)
        {bare, "10.0.0.7", std::nullopt, true},
        {bare, "printer", std::nullopt, false},
        {host("10.0.0.8", std::nullopt, "BÜRO-Drucker"), "büro", std::nullopt, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.host.matches(c.query, c.extra), c.matches) << c.query;
    }
}

TEST(ScanRecord, WithMACsFillsNormalisedAddressesOnly) {
    auto record =
        scan({host("192.168.1.1", "00:11:22:33:44:55"), host("192.168.1.2"), host("192.168.1.3")});
    auto filled = record.withMACs({{ip("192.168.1.1"), "AA-BB-CC-DD-EE-01"},
                                   {ip("192.168.1.2"), "not a mac"},
                                   {ip("192.168.1.9"), "aa:bb:cc:dd:ee:09"}});
    EXPECT_EQ(filled.hosts[0].mac, "aa:bb:cc:dd:ee:01");  // replaces the earlier value
    EXPECT_FALSE(filled.hosts[1].mac);
    EXPECT_FALSE(filled.hosts[2].mac);
    EXPECT_EQ(filled.id, record.id);
    EXPECT_EQ(record.withMACs({}), record);
}

}  // namespace
