// SPDX-License-Identifier: Apache-2.0
// `korvel history` and the argument checks of `korvel lan` as a black box, on a history in a
// temporary $XDG_DATA_HOME that the test fills through the store.

#include "HistoryKit/store/ScanStore.h"
#include "ProbeKit/icmp/ICMPProber.h"
#include "cli/KorvelRun.h"
#include "support/JSONLines.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvel {
namespace {

using test::day;
using test::host;
using test::jsonLines;
using test::KorvelRun;
using test::runKorvel;
using test::scan;

// Most rows of this suite are keyed to this network. It has its host bits clear, the form in which
// korvel prints a network, so the output comparisons use it unchanged.
const std::string lan = "192.168.1.0/24";
const std::string cisco = "00:00:0c:12:34:56";       // IEEE: Cisco Systems, Inc
const std::string randomised = "02:11:22:33:44:55";  // locally administered
const std::string ciscoVendor = "Cisco Systems, Inc";
const std::string localVendor = "lokal verwaltet (zufällig)";

std::string describe(const KorvelRun& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "\nstderr:\n" +
           run.err;
}

// A private history with two scans of `lan`: the later one gained a randomised device at .30,
// lost .40, and the printer moved from .20 to .21 keeping its MAC.
class HistoryCommands : public testing::Test {
  protected:
    // Runs after the members are constructed, so XDG_DATA_HOME already points into the temporary
    // directory when defaultDirectory() is evaluated here, and the korvel processes started later
    // inherit the same value. Both sides therefore work on one history.
    void SetUp() override {
        ScanStore store(ScanStore::defaultDirectory(), ScanStore::kDefaultLimit, nullptr);
        // The host at .40 has no MAC, so the inventory has to identify it by its address. The
        // router is the same in both scans and gives the one unchanged host.
        older = scan({host("192.168.1.10", cisco, "router"),
                      host("192.168.1.20", "00:00:0c:00:00:20", "Drucker"), host("192.168.1.40")},
                     day(0), lan);
        // The phone's name starts with a formula sign and holds a semicolon and quotes, which the
        // CSV export must carry through. The printer repeats the MAC from .20, which makes it a
        // move and not a new device.
        newer = scan({host("192.168.1.10", cisco, "router"),
                      host("192.168.1.21", "00:00:0c:00:00:20", "Drucker"),
                      host("192.168.1.30", randomised, "=phone;\"x\"")},
                     day(3600), lan);
        // save() returns something that tests true on failure, hence ASSERT_FALSE. A fatal failure
        // in SetUp makes GoogleTest skip the test body, so no test runs on a half-filled history.
        ASSERT_FALSE(store.save(older));
        ASSERT_FALSE(store.save(newer));
    }

    // Must stay declared before `environment`, whose initialiser reads data.path(). Destruction
    // runs in reverse, so the directory outlives the variable that names it.
    test::TempDir data;
    test::ScopedEnv environment{"XDG_DATA_HOME", data.path().string()};
    ScanRecord older;
    ScanRecord newer;
};

TEST_F(HistoryCommands, ListsNetworksAndTheirScansNewestFirst) {
    auto networks = runKorvel({"history", "list"});
    ASSERT_EQ(networks.exitCode, 0) << describe(networks);
    // The spaces are part of the expectation: the network is 14 characters long and six more fill
    // its column. The date is that of the later scan, day(3600), one hour after day(0).
    EXPECT_NE(networks.out.find(lan + "      2 scans, last 2024-05-01T01:00:00Z"),
              std::string::npos)
        << networks.out;

    auto scans = runKorvel({"history", "list", lan, "--json"});
    ASSERT_EQ(scans.exitCode, 0) << describe(scans);
    auto objects = jsonLines(scans.out);
    ASSERT_EQ(objects.size(), 2u) << scans.out;
    // The store got the older scan first, so finding the newer one at index 0 proves the order
    // comes from the dates or is reversed on output, not simply the order of saving.
    EXPECT_EQ(objects[0]["id"], newer.id.description());
    EXPECT_EQ(objects[0]["date"], "2024-05-01T01:00:00Z");
    EXPECT_EQ(objects[0]["hosts"], 3);
    EXPECT_EQ(objects[1]["id"], older.id.description());

    // The network as written with host bits finds the stored one.
    auto written = runKorvel({"history", "list", "192.168.1.77/24", "--json"});
    EXPECT_EQ(jsonLines(written.out).size(), 2u) << describe(written);
}

TEST_F(HistoryCommands, ShowsAScanWithTheVendorOfEachMAC) {
    auto shown = runKorvel({"history", "show", newer.id.description(), "--json"});
    ASSERT_EQ(shown.exitCode, 0) << describe(shown);
    auto objects = jsonLines(shown.out);
    // One header object of type "scan" and then the three hosts, so host n of the scan stands at
    // index n + 1.
    ASSERT_EQ(objects.size(), 4u) << shown.out;
    EXPECT_EQ(objects[0]["type"], "scan");
    EXPECT_EQ(objects[0]["network"], lan);
    EXPECT_EQ(objects[1]["ip"], "192.168.1.10");
    EXPECT_EQ(objects[1]["vendor"], ciscoVendor);
    // No round-trip time is given in this file; 1.5 is what the host() fixture fills in. The plain
    // form below prints the same value as 1.500 ms.
    EXPECT_EQ(objects[1]["rtt"], 1.5);
    EXPECT_EQ(objects[3]["ip"], "192.168.1.30");
    // The first octet 02 has the locally administered bit set, so the prefix belongs to no
    // manufacturer and a fixed label takes the vendor's place.
    EXPECT_EQ(objects[3]["vendor"], localVendor);

    // Lower-case IDs are the same scan; the plain form names the vendor on the host's line.
    std::string lower = newer.id.description();
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
    // so the character goes through unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto plain = runKorvel({"history", "show", lower});
    ASSERT_EQ(plain.exitCode, 0) << describe(plain);
    EXPECT_NE(plain.out.find("192.168.1.10     1.500 ms    00:00:0c:12:34:56  " + ciscoVendor +
                             "  router"),
              std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find(randomised + "  " + localVendor), std::string::npos) << plain.out;
}

TEST_F(HistoryCommands, ComparesTheTwoNewestScansOrTwoNamedOnes) {
    auto byNetwork = runKorvel({"history", "diff", "--network", lan, "--json"});
    ASSERT_EQ(byNetwork.exitCode, 0) << describe(byNetwork);
    auto objects = jsonLines(byNetwork.out);
    // One added, one removed, one moved and the closing summary. The unchanged router gets no
    // object of its own and appears only in the summary's count.
    ASSERT_EQ(objects.size(), 4u) << byNetwork.out;
    EXPECT_EQ(objects[0]["type"], "added");
    EXPECT_EQ(objects[0]["ip"], "192.168.1.30");
    EXPECT_EQ(objects[0]["vendor"], localVendor);
    EXPECT_EQ(objects[1]["type"], "removed");
    EXPECT_EQ(objects[1]["ip"], "192.168.1.40");
    // The printer's MAC is at .20 in the older scan and at .21 in the newer one. Matching by MAC
    // turns this into one "moved" object, where matching by address would give a removal and an
    // addition.
    EXPECT_EQ(objects[2]["type"], "moved");
    EXPECT_EQ(objects[2]["from"], "192.168.1.20");
    EXPECT_EQ(objects[2]["to"], "192.168.1.21");
    EXPECT_EQ(objects[2]["mac"], "00:00:0c:00:00:20");
    EXPECT_EQ(objects[3]["type"], "summary");
    EXPECT_EQ(objects[3]["old"], older.id.description());
    EXPECT_EQ(objects[3]["new"], newer.id.description());
    EXPECT_EQ(objects[3]["unchanged"], 1);

    auto byID =
        runKorvel({"history", "diff", older.id.description(), newer.id.description(), "--json"});
    ASSERT_EQ(byID.exitCode, 0) << describe(byID);
    // Byte for byte the same output: the network form must pick the same pair in the same
    // direction, the older scan as old and the newer as new.
    EXPECT_EQ(byID.out, byNetwork.out);

    auto plain = runKorvel({"history", "diff", "--network", lan});
    EXPECT_NE(plain.out.find("moved       192.168.1.20 -> 192.168.1.21  00:00:0c:00:00:20  " +
                             ciscoVendor + "  Drucker"),
              std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("1 added, 1 removed, 1 moved, 0 renamed, 0 with another MAC, "
                             "1 unchanged"),
              std::string::npos)
        << plain.out;
}

TEST_F(HistoryCommands, BuildsTheInventoryAndExportsItForSpreadsheets) {
    auto listed = runKorvel({"history", "inventory", lan, "--json"});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    auto devices = jsonLines(listed.out);
    // Six host entries in two scans make four devices, since the router and the printer each
    // appear twice under one MAC. The phone and .40 appear once.
    ASSERT_EQ(devices.size(), 4u) << listed.out;
    EXPECT_EQ(devices[0]["id"], cisco);
    EXPECT_EQ(devices[0]["vendor"], ciscoVendor);
    EXPECT_EQ(devices[0]["seenCount"], 2);
    EXPECT_EQ(devices[1]["ip"], "192.168.1.21");
    EXPECT_EQ(devices[1]["previousIPs"], nlohmann::json::array({"192.168.1.20"}));
    EXPECT_EQ(devices[2]["vendor"], localVendor);
    // A device without a MAC is identified by its IPv4 address as a number: 192 * 2^24 + 168 *
    // 2^16 + 1 * 2^8 + 40 = 3232235816, which is 192.168.1.40.
    EXPECT_EQ(devices[3]["id"], "ip:3232235816");
    // The host at .40 is in the older scan but missing from the newest, so it stays in the
    // inventory and is marked as gone.
    EXPECT_EQ(devices[3]["isPresent"], false);

    // A directory apart from `data`, so the exported file never lies among the store's own files.
    test::TempDir exports;
    auto file = exports.path() / "devices.csv";
    auto written = runKorvel({"history", "inventory", lan, "--csv", file.string()});
    ASSERT_EQ(written.exitCode, 0) << describe(written);
    EXPECT_NE(written.out.find("Wrote 4 devices of " + lan), std::string::npos) << written.out;
    // Read back as a spreadsheet importer would: every row has the eleven columns, the name
    // with a formula sign is defused and its separators survive.
    auto read =
        test::runProgram({"python3", "-c",
                          "import csv, json, sys\n"
                          "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), "
                          "delimiter=';'))\n"
                          "print(json.dumps(rows))\n",
                          file.string()});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    auto rows = nlohmann::json::parse(read.output);
    // The header row and the four devices, so row n + 1 here is devices[n] of the JSON listing
    // above.
    ASSERT_EQ(rows.size(), 5u) << read.output;
    for (const auto& row : rows) EXPECT_EQ(row.size(), 11u) << row;
    EXPECT_EQ(rows[0][0], "Netz");
    EXPECT_EQ(rows[0][10], "Hersteller");
    EXPECT_EQ(rows[1][2], cisco);
    EXPECT_EQ(rows[1][10], ciscoVendor);
    EXPECT_EQ(rows[2][9], "192.168.1.20");
    // The apostrophe in front keeps a spreadsheet from evaluating the name as a formula. The
    // semicolon is also the delimiter, so without quoting this row would split into more than
    // eleven columns.
    EXPECT_EQ(rows[3][3], "'=phone;\"x\"");
    EXPECT_EQ(rows[3][10], localVendor);
    EXPECT_EQ(rows[4][4], "nein");

    auto toStdout = runKorvel({"history", "inventory", lan, "--csv", "-"});
    ASSERT_EQ(toStdout.exitCode, 0) << describe(toStdout);
    // With "-" the CSV itself goes to stdout, so nothing else, such as the "Wrote 4 devices" line,
    // may be mixed into it.
    EXPECT_EQ(toStdout.out, test::fileText(file));
}

TEST_F(HistoryCommands, DeletesOneScanOrTheWholeNetwork) {
    auto one = runKorvel({"history", "delete", older.id.description()});
    ASSERT_EQ(one.exitCode, 0) << describe(one);
    EXPECT_NE(one.out.find("Deleted scan " + older.id.description() + " of " + lan),
              std::string::npos)
        << one.out;
    auto left = jsonLines(runKorvel({"history", "list", lan, "--json"}).out);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], newer.id.description());

    auto all = runKorvel({"history", "delete", "--network", lan, "--json"});
    ASSERT_EQ(all.exitCode, 0) << describe(all);
    // Counts the scans removed by this call. The older one went in the step before, so 1 is left
    // of the original 2.
    EXPECT_EQ(jsonLines(all.out).at(0)["scans"], 1);
    EXPECT_TRUE(jsonLines(runKorvel({"history", "list", "--json"}).out).empty());
    // Only the lock files stay, which the store never removes.
    for (const auto& entry : std::filesystem::directory_iterator(ScanStore::defaultDirectory())) {
        EXPECT_EQ(entry.path().extension(), ".lock") << entry.path();
    }
}

TEST_F(HistoryCommands, AnUnreadableFileIsSetAsideAndReported) {
    ScanStore store(ScanStore::defaultDirectory(), ScanStore::kDefaultLimit, nullptr);
    auto other = scan({host("10.0.0.1")}, day(0), "10.0.0.0/8");
    ASSERT_FALSE(store.save(other));
    auto file = ScanStore::defaultDirectory() / "10.0.0.0_8.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    // Leaves JSON that breaks off inside its first object. The temporary stream is destroyed at
    // the end of the statement, which flushes and closes the file before korvel reads it.
    std::ofstream(file, std::ios::trunc) << "[{\"id\":";

    auto listed = runKorvel({"history", "list", "10.0.0.0/8"});
    EXPECT_EQ(listed.exitCode, 1) << describe(listed);
    EXPECT_NE(
        listed.err.find("was unreadable and has been moved to " + file.string() + ".corrupt-"),
        std::string::npos)
        << listed.err;
    // The file is renamed, not copied, so the following list call no longer meets it and shows one
    // network.
    EXPECT_FALSE(std::filesystem::exists(file));
    // The other network is untouched.
    EXPECT_EQ(jsonLines(runKorvel({"history", "list", "--json"}).out).size(), 1u);
}

TEST_F(HistoryCommands, RefusesBadRequestsWithTheirExitCodes) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    // A well-formed ID that no scan has, to tell "not found" (exit 1) from "not an ID" (exit 2).
    const std::string unknown = UUID::random().description();
    // Exit code 2 stands for a request that is malformed or incomplete, 1 for a valid one that
    // cannot be carried out. The path below /proc cannot be created even by root, so the export
    // fails whoever runs the test.
    const std::vector<Case> cases = {
        {{"history"}, 2, ""},
        {{"history", "show", "not-an-id"}, 2, "not a scan ID: not-an-id"},
        {{"history", "show", unknown}, 1, "no stored scan has the ID " + unknown},
        {{"history", "diff"}, 2, "name two scans (OLD_ID NEW_ID) or a network"},
        {{"history", "diff", older.id.description()}, 2, ""},
        {{"history", "diff", older.id.description(), newer.id.description(), "--network", lan},
         2,
         ""},
        {{"history", "diff", older.id.description(), unknown}, 1, "no stored scan has the ID"},
        {{"history", "diff", "--network", "10.9.0.0/16"}, 1, "has 0 stored scans"},
        {{"history", "inventory", "10.9.0.0/16"}, 1, "no scans of 10.9.0.0/16"},
        {{"history", "inventory", lan, "--csv", "/proc/none/x.csv"}, 1, "cannot write"},
        {{"history", "list", "10.9.0.0/16"}, 1, "no scans of 10.9.0.0/16"},
        {{"history", "delete"}, 2, "name a scan (ID) or a network"},
        {{"history", "delete", "--network", "10.9.0.0/16"}, 1, "no scans of 10.9.0.0/16"},
        {{"lan"}, 2, ""},
        {{"lan", "printer"}, 2, "printer"},
        {{"lan", "192.168.1.0"}, 2, "192.168.1.0"},
        {{"lan", "10.0.0.0/19"}, 2, "10.0.0.0/19"},
    };
    for (const Case& c : cases) {
        auto run = runKorvel(c.arguments);
        std::string command;
        for (const auto& argument : c.arguments) command += argument + " ";
        EXPECT_EQ(run.exitCode, c.exitCode) << command << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << command << describe(run);
        // Errors belong on stderr alone, so a script that reads stdout never takes a message for
        // data.
        EXPECT_TRUE(run.out.empty()) << command << describe(run);
    }
    // Nothing was changed by any of them.
    EXPECT_EQ(jsonLines(runKorvel({"history", "list", lan, "--json"}).out).size(), 2u);
}

TEST_F(HistoryCommands, EverySubcommandExplainsItselfWithAnExample) {
    // The loop variable is a std::string and not a const char*, because it is appended to a string
    // literal below.
    for (std::string sub : {"list", "show", "diff", "inventory", "delete"}) {
        auto help = runKorvel({"history", sub, "--help"});
        EXPECT_EQ(help.exitCode, 0) << sub;
        EXPECT_NE(help.out.find("Example: korvel history " + sub), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--json"), std::string::npos) << help.out;
    }
    auto help = runKorvel({"lan", "--help"});
    EXPECT_NE(help.out.find("Example: korvel lan 192.168.1.0/24 --save --names"), std::string::npos)
        << help.out;
}

// A real sweep of this machine's own address: answered, without MAC (no neighbour entry for
// itself), named from the hosts file, and stored.
TEST_F(HistoryCommands, ScansLoopbackAndSavesTheScan) {
    // Opens a probe socket in the test process first, so a machine that forbids ICMP sockets skips
    // the test instead of failing it.
    if (!ICMPProber::open(korvel::test::sharedRuntime(), ProbeAddress::Family::v4).hasValue()) {
        GTEST_SKIP() << "ICMP sockets are refused here: run as root, or widen "
                        "net.ipv4.ping_group_range";
    }
    auto scanned = runKorvel({"lan", "127.0.0.1/32", "--save", "--names", "--json"});
    ASSERT_EQ(scanned.exitCode, 0) << describe(scanned);
    auto objects = jsonLines(scanned.out);
    // A /32 holds one address, hence one host object and the summary. Here the "scan" object comes
    // last, unlike in `history show`, where it leads.
    ASSERT_EQ(objects.size(), 2u) << scanned.out;
    EXPECT_EQ(objects[0]["ip"], "127.0.0.1");
    EXPECT_EQ(objects[0]["name"], "localhost");
    EXPECT_FALSE(objects[0].contains("mac"));
    EXPECT_FALSE(objects[0].contains("arpOnly"));
    EXPECT_GT(objects[0]["rtt"].get<double>(), 0.0);
    EXPECT_EQ(objects[1]["type"], "scan");
    EXPECT_EQ(objects[1]["probed"], 1);
    EXPECT_EQ(objects[1]["saved"], true);

    ScanStore store(ScanStore::defaultDirectory(), ScanStore::kDefaultLimit, nullptr);
    auto stored = store.history("127.0.0.1/32");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id.description(), objects[1]["id"]);
    ASSERT_EQ(stored[0].hosts.size(), 1u);
    EXPECT_EQ(stored[0].hosts[0].name, "localhost");
    // Compares the doubles exactly, so neither the printed JSON nor the stored file may round the
    // measured time.
    EXPECT_EQ(stored[0].hosts[0].rtt, objects[0]["rtt"].get<double>());
}

}  // namespace
}  // namespace korvel
