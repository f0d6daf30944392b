// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/inventory/Inventory.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using namespace korvel::test;
using korvel::InventoryEntry;
using korvel::ScanRecord;
namespace Inventory = korvel::Inventory;

// Builds inventories from short series of scans and checks how sightings are joined into devices,
// then checks the CSV text made from inventory entries. The days() helper dates the host lists one
// day apart, and entryFor() picks a device out of the result by its id. The CSV is compared once
// with literal text and once by letting Python's csv module read it back, which tests quoting
// independently of the writer.
const std::string kMacA = "aa:aa:aa:aa:aa:01";
const std::string kMacB = "bb:bb:bb:bb:bb:02";

// Scans one day apart, oldest first.
std::vector<ScanRecord> days(std::vector<std::vector<korvel::ScanHost>> hostLists) {
    std::vector<ScanRecord> scans;
    for (std::size_t i = 0; i < hostLists.size(); ++i) {
        // The index becomes a day offset in seconds, so three lists are dated day(0), day(86400)
        // and day(172800).
        scans.push_back(scan(hostLists[i], day(static_cast<std::int64_t>(i) * 86400)));
    }
    return scans;
}

// Returns a pointer into the caller's vector, valid only while that vector lives and is not
// reassigned. Without a match it is null, so callers assert on it before reading through it.
const InventoryEntry* entryFor(const std::vector<InventoryEntry>& entries, const std::string& id) {
    for (const auto& entry : entries) {
        if (entry.id() == id) return &entry;
    }
    return nullptr;
}

TEST(Inventory, MergesEveryScanIntoOneEntryPerDevice) {
    // The laptop goes from .10 to .20 and back to .10, once with its MAC in capitals and hyphens,
    // which still has to find the same entry. The device with kMacB goes from .40 to .30 and is
    // absent from the last scan.
    auto scans = days({
        {host("192.168.1.10", kMacA, "laptop"), host("192.168.1.30"), host("192.168.1.40", kMacB)},
        {host("192.168.1.20", "AA-AA-AA-AA-AA-01"), host("192.168.1.30", kMacB, "tv")},
        {host("192.168.1.10", kMacA, "Laptop 2")},
    });
    std::reverse(scans.begin(), scans.end());  // any order: sorted by date first
    auto entries = Inventory::build(scans);

    const InventoryEntry* laptop = entryFor(entries, kMacA);
    ASSERT_TRUE(laptop);
    EXPECT_EQ(laptop->ip, ip("192.168.1.10"));
    // The laptop was at .10 on the first day too, but the current address is left out of the
    // previous ones.
    EXPECT_EQ(laptop->previousIPs, std::vector<std::uint32_t>{ip("192.168.1.20")});
    EXPECT_EQ(laptop->name, "Laptop 2");
    EXPECT_EQ(laptop->seenCount, 3);
    EXPECT_EQ(laptop->scansSinceFirstSeen, 3);
    EXPECT_EQ(laptop->firstSeen, day(0));
    EXPECT_EQ(laptop->lastSeen, day(2 * 86400));
    EXPECT_TRUE(laptop->isPresent);

    // kMacB already has an entry (from .40), so .30's address-only entry stays apart.
    const InventoryEntry* tv = entryFor(entries, kMacB);
    ASSERT_TRUE(tv);
    EXPECT_EQ(tv->ip, ip("192.168.1.30"));
    EXPECT_EQ(tv->previousIPs, std::vector<std::uint32_t>{ip("192.168.1.40")});
    EXPECT_EQ(tv->seenCount, 2);
    // Presence means being in the latest scan, here the third, not having been seen at some time.
    EXPECT_FALSE(tv->isPresent);
    const InventoryEntry* bare = entryFor(entries, "ip:" + std::to_string(ip("192.168.1.30")));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->seenCount, 1);

    std::vector<std::string> order;
    for (const auto& entry : entries) order.push_back(entry.id());
    // Entries come in order of address, so .10 stands before the two entries that share .30.
    EXPECT_EQ(order, (std::vector<std::string>{kMacA, kMacB, "ip:3232235806"}));
}

TEST(Inventory, PartsTableOfSightings) {
    // A device known only by address shows its MAC later: keeps firstSeen and seenCount.
    auto entries = Inventory::build(days({{host("192.168.1.10")}, {host("192.168.1.10", kMacA)}}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mac, kMacA);
    EXPECT_EQ(entries[0].firstSeen, day(0));
    EXPECT_EQ(entries[0].seenCount, 2);
    EXPECT_EQ(entries[0].id(), kMacA);

    // Moving away and back.
    entries = Inventory::build(days({{host("192.168.1.10", kMacA)},
                                     {host("192.168.1.20", kMacA)},
                                     {host("192.168.1.10", kMacA)}}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ip, ip("192.168.1.10"));
    EXPECT_EQ(entries[0].previousIPs, std::vector<std::uint32_t>{ip("192.168.1.20")});

    // Without MAC where a MAC-known device was in the scan just before: that device.
    entries = Inventory::build(days({{host("192.168.1.10", kMacA)}, {host("192.168.1.10")}}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].seenCount, 2);
    // ... but not when it was last seen two scans earlier.
    entries = Inventory::build(
        days({{host("192.168.1.10", kMacA)}, {host("192.168.1.99")}, {host("192.168.1.10")}}));
    // The scan with only .99 lies between the two sightings of .10, so the later one is not
    // credited to kMacA. That leaves two entries at .10 and one at .99.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id(), kMacA);  // same address: by id in text order
    EXPECT_EQ(entries[1].id(), "ip:3232235786");

    // scansSinceFirstSeen and isPresent over three scans.
    entries = Inventory::build(
        days({{host("10.0.0.1")}, {host("10.0.0.2")}, {host("10.0.0.1"), host("10.0.0.3")}}));
    ASSERT_EQ(entries.size(), 3u);
    // The count runs from the first sighting to the last scan and includes scans that missed the
    // host: .1 was seen twice but gets 3, while .2, first seen in the second scan, gets 2.
    EXPECT_EQ(entries[0].scansSinceFirstSeen, 3);
    EXPECT_EQ(entries[1].scansSinceFirstSeen, 2);
    EXPECT_FALSE(entries[1].isPresent);
    EXPECT_EQ(entries[2].scansSinceFirstSeen, 1);
    EXPECT_TRUE(entries[2].isPresent);

    EXPECT_TRUE(Inventory::build({}).empty());
}

TEST(InventoryCSV, WritesThePartsColumns) {
    // The values are, in order, address, MAC, previous addresses, name, first seen, last seen,
    // seen count, scans since first seen and presence.
    InventoryEntry entry{ip("192.168.1.10"),
                         kMacA,
                         {ip("192.168.1.20"), ip("192.168.1.5")},
                         "Laptop",
                         day(0),
                         day(86400 + 5),
                         2,
                         3,
                         true};
    InventoryEntry bare{
        ip("192.168.1.30"), std::nullopt, {}, std::nullopt, day(0), day(0), 1, 3, false};
    // A missing MAC or name leaves its field empty but keeps the separator, so the columns stay
    // aligned. Previous addresses share one field, parted by spaces, and the second row ends in a
    // semicolon because it has none.
    EXPECT_EQ(
        Inventory::csv({entry, bare}, "192.168.1.0/24"),
        "Netz;IP;MAC;Name;Aktuell erreichbar;Zuerst gesehen;Zuletzt gesehen;Gesehen;"
        "Scans seit erstem Auftreten;Frühere IPs\n"
        "192.168.1.0/24;192.168.1.10;aa:aa:aa:aa:aa:01;Laptop;ja;2024-05-01T00:00:00Z;"
        "2024-05-02T00:00:05Z;2;3;192.168.1.20 192.168.1.5\n"
        "192.168.1.0/24;192.168.1.30;;;nein;2024-05-01T00:00:00Z;2024-05-01T00:00:00Z;1;3;\n");
    // Without entries the header is still written, and the network name appears nowhere.
    EXPECT_EQ(Inventory::csv({}, "x"),
              "Netz;IP;MAC;Name;Aktuell erreichbar;Zuerst gesehen;Zuletzt gesehen;Gesehen;"
              "Scans seit erstem Auftreten;Frühere IPs\n");
}

// What a spreadsheet or Python reads back is what was stored, apart from the guard sign.
TEST(InventoryCSV, ReadsBackWithPythonsCSVModule) {
    // The first four names hold a separator, a quote or a line break and need quoting. The next
    // four start with a sign that a spreadsheet takes for a formula. The last two should come back
    // unchanged.
    const std::string names[] = {"a;b",    "say \"hi\"", "line\nbreak", "cr\rhere", "=1+2",
                                 "+49 30", "-x",         "@SUM(A1)",    "plain",    "Büro ✓"};
    std::vector<InventoryEntry> entries;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // The index serves as the address, which lets the vendor callback below single out the
        // first entry by address 0.
        entries.push_back({static_cast<std::uint32_t>(i),
                           std::nullopt,
                           {},
                           names[i],
                           day(0),
                           day(0),
                           1,
                           1,
                           false});
    }
    const std::string network = "=lab; \"net\"";
    TempDir temp;
    const auto file = temp.path() / "inventory.csv";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before Python opens it. Binary mode keeps the line breaks inside the names as they are.
    std::ofstream(file, std::ios::binary)
        << Inventory::csv(entries, network, [](const InventoryEntry& e) {
               return e.ip == 0 ? std::string("Vendor; \"Inc\"") : std::string();
           });
    // With newline='' Python does not translate line ends, so the lone carriage return in
    // "cr\rhere" reaches the csv module intact. Printing JSON keeps embedded line breaks distinct
    // from the ends of rows.
    auto result = runProgram({"python3", "-c",
                              "import csv, json, sys\n"
                              "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                              "    rows = list(csv.reader(f, delimiter=';'))\n"
                              "print(json.dumps(rows))\n",
                              file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    auto rows = nlohmann::json::parse(result.output);
    // One row more than the entries, for the header. A line break left unquoted would split a name
    // and raise the number.
    ASSERT_EQ(rows.size(), entries.size() + 1);
    // Passing a vendor callback adds an eleventh column to the ten written without one.
    EXPECT_EQ(rows[0].size(), 11u);
    EXPECT_EQ(rows[0][10], "Hersteller");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& row = rows[i + 1];
        ASSERT_EQ(row.size(), 11u) << row.dump();
        EXPECT_EQ(row[0], "'" + network);
        std::string expected = names[i];
        // The guard is an apostrophe in front of a leading =, +, - or @, so "-x" is expected as
        // "'-x". Reading the first character is fine because no name in the list is empty.
        if (std::string("=+-@").find(expected[0]) != std::string::npos) expected = "'" + expected;
        EXPECT_EQ(row[3], expected);
    }
    EXPECT_EQ(rows[1][10], "Vendor; \"Inc\"");
}

}  // namespace
