// SPDX-License-Identifier: Apache-2.0
// ip, range, vlsm and config as a black box (output to a pipe, --json, exit codes), and their
// terminal forms through the command library.

#include "KorvelRun.h"
#include "cli/Commands.h"
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

using korvel::test::runKorvel;

namespace {

// parse throws on a line that is not JSON, an empty one included, and the exception fails the
// test. Stray text on standard output in --json mode is therefore caught here too.
std::vector<nlohmann::json> jsonLines(const std::string& output) {
    std::vector<nlohmann::json> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// Runs a command in this process with stdout and stderr taken for terminals.
std::string onTerminal(std::vector<std::string> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    korvel::cli::Context context(korvel::test::sharedRuntime(), out, err, true, true,
                                 [](const std::string&) { return std::nullopt; });
    CLI::App app;
    korvel::cli::registerCommands(app, context);
    // CLI11 takes a vector of arguments in reverse order, last one first, and without the
    // program's name.
    std::reverse(arguments.begin(), arguments.end());
    // Throws when the arguments do not parse, so this helper is for valid command lines; the
    // refusals are tested through runKorvel.
    app.parse(arguments);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(context.exitCode(), korvel::cli::ExitCode::ok) << err.str();
    return out.str();
}

TEST(IPCommand, PrintsTheFactsOfNetworksAndAddresses) {
    auto run = runKorvel({"ip", "192.168.1.77/24"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "address 192.168.1.77\nnetwork 192.168.1.0/24\nnetmask 255.255.255.0\n"
              "wildcard 0.0.0.255\nbroadcast 192.168.1.255\nfirstHost 192.168.1.1\n"
              "lastHost 192.168.1.254\nhosts 254\naddresses 256\nscope privateUse\nclass C\n"
              "hex 0xC0A8014D\n");

    run = runKorvel({"ip", "100.64.0.9"});
    // Without a prefix there is no network to describe, so the rows from netmask to host counts
    // are absent.
    EXPECT_EQ(run.out, "address 100.64.0.9\nscope sharedCGNAT\nclass A\nhex 0x64400009\n");

    run = runKorvel({"ip", "10.1.2.3", "0.0.255.255", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto json = jsonLines(run.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["network"], "10.1.0.0/16");
    EXPECT_EQ(json[0]["hosts"], 65534);
    EXPECT_EQ(json[0]["addresses"], 65536);

    run = runKorvel({"ip", "0.0.0.0/0", "--json"});
    // 2^32 - 2 is beyond a signed 32-bit number, and the address count of the same network, 2^32,
    // no longer fits in 32 bits at all.
    EXPECT_EQ(jsonLines(run.out).at(0)["hosts"], 4'294'967'294u);

    run = runKorvel({"ip", "2001:DB8::1/64"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // 2^64 addresses is one more than an unsigned 64-bit integer can hold, so the count must not
    // pass through one. IPv6 has no broadcast address, and the rows for netmask, broadcast and
    // hosts are missing; the address is printed in lower case.
    EXPECT_EQ(run.out,
              "address 2001:db8::1\nnetwork 2001:db8::/64\nfirstAddress 2001:db8::\n"
              "lastAddress 2001:db8::ffff:ffff:ffff:ffff\naddresses 18446744073709551616\n"
              "scope documentation\n");
    run = runKorvel({"ip", "fe80::1", "--json"});
    EXPECT_EQ(jsonLines(run.out).at(0),
              (nlohmann::json{{"address", "fe80::1"}, {"scope", "linkLocal"}}));

    // One case for each kind of mistake: an octet above 255, a prefix above 32, a mask with a gap,
    // a zone suffix, and a separate mask after an IPv6 address.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"ip", "10.0.0.256"},
                                                {"ip", "10.0.0.0/33"},
                                                {"ip", "10.0.0.0", "255.0.255.0"},
                                                {"ip", "fe80::1%eth0"},
                                                {"ip", "::1", "64"}}) {
        run = runKorvel(bad);
        EXPECT_EQ(run.exitCode, 2) << bad[1];
        EXPECT_EQ(run.out, "");
        // The text stops before the version digit, so it matches the message for IPv4 and the one
        // for IPv6.
        EXPECT_NE(run.err.find("not an IPv"), std::string::npos) << run.err;
    }

    EXPECT_EQ(
        onTerminal({"ip", "10.0.0.1/30"}),
        "Address:       10.0.0.1\nNetwork:       10.0.0.0/30\nNetmask:       255.255.255.252\n"
        "Wildcard:      0.0.0.3\nBroadcast:     10.0.0.3\nFirst host:    10.0.0.1\n"
        "Last host:     10.0.0.2\nUsable hosts:  2\nAddresses:     4\n"
        "Scope:         privateUse\nClass:         A\nHex:           0x0A000001\n");
}

TEST(RangeCommand, SplitsARangeIntoAlignedBlocks) {
    auto run = runKorvel({"range", "10.0.0.5", "10.0.0.20"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Each block is the largest that is aligned at the current address and still ends inside the
    // range: 5 is odd and stands alone, 6 starts a block of 2, 8 a block of 8, 16 a block of 4,
    // and 20 is left. 1 + 2 + 8 + 4 + 1 covers the 16 addresses.
    EXPECT_EQ(run.out, "10.0.0.5/32\n10.0.0.6/31\n10.0.0.8/29\n10.0.0.16/30\n10.0.0.20/32\n");
    // The full IPv4 space is the edge case: its size of 2^32 and the address after its end both
    // overflow 32 bits, yet the result has to be a single block.
    run = runKorvel({"range", "0.0.0.0", "255.255.255.255", "--json"});
    EXPECT_EQ(run.out, "{\"network\":\"0.0.0.0/0\"}\n");

    // Ends in the wrong order, a prefix where an address is expected, a leading space, and a
    // missing second end.
    const std::vector<std::string> bad[] = {{"range", "10.0.0.9", "10.0.0.8"},
                                            {"range", "10.0.0.1", "10.0.0.0/24"},
                                            {"range", " 10.0.0.1", "10.0.0.2"},
                                            {"range", "10.0.0.1"}};
    for (const auto& arguments : bad) {
        run = runKorvel(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments[1];
        EXPECT_EQ(run.out, "");
    }
}

TEST(VLSMCommand, PlansAndExports) {
    // Given out of order on purpose: the plan places the largest first. With network and broadcast
    // address added, B needs 102 and gets 128, A needs 52 and gets 64, C needs 22 and gets 32.
    // Those 224 addresses leave the last /27 free.
    const std::vector<std::string> plan = {"vlsm", "192.168.0.77/24", "A:50", "B:100", "C:20"};
    auto run = runKorvel(plan);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Ten columns separated by tabs, ending with the usable and the requested hosts. The free
    // block comes last with an empty name, so its row starts with a tab.
    EXPECT_EQ(run.out,
              "B\t192.168.0.0/25\t25\t255.255.255.128\t0.0.0.127\t192.168.0.1\t192.168.0.126\t"
              "192.168.0.127\t126\t100\n"
              "A\t192.168.0.128/26\t26\t255.255.255.192\t0.0.0.63\t192.168.0.129\t"
              "192.168.0.190\t192.168.0.191\t62\t50\n"
              "C\t192.168.0.192/27\t27\t255.255.255.224\t0.0.0.31\t192.168.0.193\t"
              "192.168.0.222\t192.168.0.223\t30\t20\n"
              "\t192.168.0.224/27\n");

    // Works on a copy of the plan, so the runs do not collect each other's flags.
    auto withFlag = [&](const char* flag) {
        auto arguments = plan;
        arguments.push_back(flag);
        return runKorvel(arguments);
    };
    run = withFlag("--csv");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Name;Netz;Präfix;Netzmaske;"));
    // The file ends with the last subnet; the free block, which the other forms list, has no row
    // in the CSV.
    EXPECT_TRUE(
        run.out.ends_with("\nC;192.168.0.192/27;27;255.255.255.224;0.0.0.31;"
                          "192.168.0.193;192.168.0.222;192.168.0.223;30;20\n"));
    run = withFlag("--markdown");
    EXPECT_TRUE(run.out.starts_with("## Adressplan 192.168.0.0/24\n\n| Name | Netz |"));
    EXPECT_TRUE(run.out.ends_with("\n\nFrei: 192.168.0.224/27\n"));
    run = withFlag("--json");
    auto json = jsonLines(run.out);
    // Three subnets and one object for the free block.
    ASSERT_EQ(json.size(), 4u) << run.out;
    EXPECT_EQ(json[0]["name"], "B");
    EXPECT_EQ(json[0]["network"], "192.168.0.0/25");
    EXPECT_EQ(json[0]["usable"], 126);
    EXPECT_EQ(json[0]["hosts"], 100);
    EXPECT_EQ(json[3], (nlohmann::json{{"free", "192.168.0.224/27"}}));

    // A name may hold colons and line breaks; the plain form keeps one row per subnet.
    run = runKorvel({"vlsm", "10.0.0.0/29", "a:b\tc\nd:2"});
    // The host count follows the last colon, so the name here is everything before ":2", with its
    // tab and line break turned into spaces. That name is 7 characters long and the first tab has
    // index 7; searching from 8 finds the second tab, where the network column ends.
    EXPECT_EQ(run.out.substr(0, run.out.find('\t', 8)), "a:b c d\t10.0.0.0/30");
    // One row for the subnet and one for the free block.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);

    // Columns are padded by characters, not bytes: the umlaut in the first name takes two bytes in
    // UTF-8, and padding by bytes would shift its row by one. 5 hosts need 7 addresses and get 8,
    // 2 need 4 and get 4, which leaves the last 4 of the 16 free.
    EXPECT_EQ(onTerminal({"vlsm", "10.0.0.0/28", "Büro:5", "x:2"}),
              "Name  Netz         Präfix  Netzmaske        Wildcard  Erster Host  Letzter Host  "
              "Broadcast  Nutzbar  Benötigt\n"
              "Büro  10.0.0.0/29  29      255.255.255.248  0.0.0.7   10.0.0.1     10.0.0.6      "
              "10.0.0.7   6        5\n"
              "x     10.0.0.8/30  30      255.255.255.252  0.0.0.3   10.0.0.9     10.0.0.10     "
              "10.0.0.11  2        2\n"
              "\nFrei: 10.0.0.12/30\n");
}

TEST(VLSMCommand, ReportsPlansThatCannotBeMade) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    // Exit code 1 is for a request that is well formed but does not fit: 32 + 32 + 4 = 68
    // addresses into 64. The other cases are mistakes in the arguments and give 2. In the "big"
    // case, adding the network and broadcast addresses to 4294967295 exceeds 32 bits.
    const Case cases[] = {
        {{"vlsm", "10.0.0.0/26", "a:30", "b:30", "c:2"},
         1,
         "the subnets need 68 addresses, 10.0.0.0/26 has 64"},
        {{"vlsm", "10.0.0.0/8", "a:30", "zero:0"}, 2, "\"zero\""},
        {{"vlsm", "10.0.0.0/8", "big:4294967295"}, 2, "\"big\""},
        {{"vlsm", "10.0.0.0/8", "a"}, 2, "NAME:HOSTS"},
        {{"vlsm", "10.0.0.0/8", ":5"}, 2, "NAME:HOSTS"},
        {{"vlsm", "10.0.0.0/8", "a:five"}, 2, "NAME:HOSTS"},
        {{"vlsm", "10.0.0.0/40", "a:5"}, 2, "not an IPv4 network"},
        {{"vlsm", "10.0.0.0/8", "a:5", "--csv", "--markdown"}, 2, "excludes"},
    };
    for (const Case& c : cases) {
        const auto run = runKorvel(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message;
        // A failed plan must leave standard output empty, so that a program reading the pipe gets
        // no partial plan.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST(ConfigCommand, WritesSnippetsFromTheOptions) {
    auto run = runKorvel({"config", "linux", "dhcp", "10.20.30.7/26", "--name", "Büro 2. OG",
                          "--gateway", "10.20.30.33", "--dns", "192.0.2.53,192.0.2.54"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The hosts of the /26 are .1 to .62, and the first ten are held back by default. The gateway
    // .33 lies in the rest and cuts it into two ranges, .11 to .32 and .34 to .62. The file name
    // keeps only the ASCII letters and digits of the name, in lower case.
    EXPECT_EQ(run.out,
              "# DHCP-Server – 10.20.30.0/26\n# /etc/dnsmasq.d/bro2og.conf\n"
              "interface=<SCHNITTSTELLE>\n"
              "dhcp-range=10.20.30.11,10.20.30.32,255.255.255.192,12h\n"
              "dhcp-range=10.20.30.34,10.20.30.62,255.255.255.192,12h\n"
              "dhcp-option=option:router,10.20.30.33\n"
              "dhcp-option=option:dns-server,192.0.2.53,192.0.2.54\n");

    run = runKorvel({"config", "cisco", "acl", "10.20.30.0/26", "--action", "deny", "--destination",
                     "10.1.2.3/16"});
    EXPECT_EQ(run.out,
              "! Zugriffsregel – 10.20.30.0/26\nip access-list extended ACL-LAN\n"
              " deny ip 10.20.30.0 0.0.0.63 10.1.0.0 0.0.255.255\n");
    // --reserved has no meaning for a route: it is accepted and leaves no trace in the snippet.
    run = runKorvel({"config", "juniper", "route", "10.20.30.0/26", "--next-hop", "192.0.2.1",
                     "--reserved", "3"});
    EXPECT_EQ(run.out,
              "# Statische Route – 10.20.30.0/26\n"
              "set routing-options static route 10.20.30.0/26 next-hop 192.0.2.1\n");

    run = runKorvel({"config", "mikrotik", "all", "192.168.10.0/24", "--name", "Gast", "--vlan",
                     "20", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto json = jsonLines(run.out);
    ASSERT_EQ(json.size(), 4u);
    // The order is part of the output: "all" writes the kinds in this sequence, and the plain form
    // joined below relies on it.
    const char* kinds[] = {"interface", "dhcp", "acl", "route"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(json[i]["kind"], kinds[i]);
        EXPECT_EQ(json[i]["family"], "mikrotik");
        EXPECT_EQ(json[i]["network"], "192.168.10.0/24");
    }
    // With no --gateway the first host, .1, is used. It lies among the ten reserved addresses, so
    // the pool stays one range from .11 to .254. The text has no newline at its end.
    EXPECT_EQ(json[1]["text"],
              "# DHCP-Server – 192.168.10.0/24\n"
              "/ip pool add name=Gast-pool ranges=192.168.10.11-192.168.10.254\n"
              "/ip dhcp-server add name=Gast-dhcp interface=vlan20 address-pool=Gast-pool "
              "disabled=no\n"
              "/ip dhcp-server network add address=192.168.10.0/24 gateway=192.168.10.1");
    // Plain "all": the four snippets separated by one empty line.
    run = runKorvel(
        {"config", "mikrotik", "all", "192.168.10.0/24", "--name", "Gast", "--vlan", "20"});
    // Built from the texts of the JSON run, so this also proves that both forms carry the same
    // snippets. The separator goes before each text but the first, and the plain form adds one
    // final newline.
    std::string joined;
    for (const auto& line : json)
        joined += (joined.empty() ? "" : "\n\n") + line["text"].get<std::string>();
    EXPECT_EQ(run.out, joined + "\n");
}

TEST(ConfigCommand, RefusesBadValuesWithTheirReason) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"config", "cisco", "interface", "10.0.0.0/24", "--vlan", "4095"},
         "Ungültige VLAN-ID 4095: erlaubt sind 1 bis 4094."},
        {{"config", "linux", "dhcp", "10.0.0.0/24", "--gateway", "10.0.1.1"},
         "Das Gateway 10.0.1.1 ist keine Host-Adresse im Netz 10.0.0.0/24."},
        {{"config", "nokia", "route", "10.0.0.0/24"}, "FAMILY"},
        {{"config", "cisco", "firewall", "10.0.0.0/24"}, "KIND"},
        {{"config", "cisco", "route", "10.0.0.0/24", "--next-hop", "gw"}, "--next-hop"},
        {{"config", "cisco", "dhcp", "10.0.0.0/24", "--dns", "192.0.2.1,x"}, "--dns"},
        {{"config", "cisco", "dhcp", "10.0.0.0/24", "--reserved", "-1"}, "--reserved"},
        {{"config", "cisco", "acl", "10.0.0.0/24", "--action", "allow"}, "--action"},
        {{"config", "cisco", "acl", "10.0.0.0/24", "--destination", "any"}, "--destination"},
        {{"config", "cisco", "acl", "10.0.0.0/99"}, "not an IPv4 network"},
    };
    // All cases share exit code 2, so unlike in the VLSM table the code is not a field of Case.
    for (const Case& c : cases) {
        const auto run = runKorvel(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
