// SPDX-License-Identifier: Apache-2.0
// `korvel aggregate` as a black box: files and stdin, bad lines, --supernet, --json, and the
// same union as iprange on a generated list.

#include "KorvelRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

using korvel::test::runKorvel;
using korvel::test::TempDir;

namespace {

TEST(AggregateCommand, ReadsFilesAndStdinSkippingCommentsBlanksAndCRLF) {
    TempDir dir;
    const auto first = (dir.path() / "first.txt").string();
    std::ofstream(first) << "# office\r\n192.168.0.0/24\r\n\r\n192.168.1.0/255.255.255.0 # lab\r\n";
    const auto second = (dir.path() / "second.txt").string();
    std::ofstream(second) << "10.0.0.5 - 10.0.0.20\n10.0.0.21\n10.0.0.22/31";  // no final LF

    // "-" reads standard input between the two files. Its mask is a /29, addresses 0 to 7, and the
    // second file adds 5 to 20, 21, and 22 to 23. Together they cover 0 to 23, which splits into a
    // /28 and a /29. Output is sorted by address, not by input order.
    auto run = runKorvel({"aggregate", first, "-", second}, "10.0.0.0 255.255.255.248\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "10.0.0.0/28\n10.0.0.16/29\n192.168.0.0/23\n");
    EXPECT_EQ(run.err, "");

    run = runKorvel({"aggregate", "--json", first});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "{\"network\":\"192.168.0.0/23\"}\n");

    // Without files: standard input.
    run = runKorvel({"aggregate"}, "192.168.1.0/24\n192.168.2.0/24\n");
    EXPECT_EQ(run.out, "192.168.1.0/24\n192.168.2.0/24\n");
    run = runKorvel({"aggregate"}, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
}

TEST(AggregateCommand, ReportsBadLinesByNumberAndStillAggregatesTheRest) {
    TempDir dir;
    const auto list = (dir.path() / "list.txt").string();
    std::ofstream(list) << "10.0.0.0/25\n\n10.0.0.0/33\n10.0.0.128/25\nexample.com\n"
                        << std::string(100'000, 'x') << "\n10.9.0.0/16\n";
    const auto run = runKorvel({"aggregate", list, "-"}, "# fine\n2001:db8::/32\n10.8.0.0/16\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "10.0.0.0/24\n10.8.0.0/15\n");
    EXPECT_NE(run.err.find(list + ":3: not a network, address or address range: \"10.0.0.0/33\""),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(list + ":5: "), std::string::npos) << run.err;
    // The overlong line is reported shortened, and the line after it keeps its number.
    EXPECT_NE(run.err.find(list + ":6: not a network, address or address range: \"xxx"),
              std::string::npos);
    EXPECT_LT(run.err.size(), 1000u);
    EXPECT_NE(run.err.find("stdin:2: "), std::string::npos) << run.err;
    // Three lines from the file and the IPv6 line from standard input make four; line numbers
    // start again for each input, but this total does not.
    EXPECT_NE(run.err.find("4 lines were skipped"), std::string::npos) << run.err;
}

TEST(AggregateCommand, SupernetAndFailures) {
    auto run = runKorvel({"aggregate", "--supernet"}, "192.168.1.0/24\n192.168.2.0/24\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The third octets 1 and 2 are 01 and 10 in binary, so they differ from the second lowest bit
    // on. Two bits fewer than /24 gives the /22, which also takes in addresses that were not
    // listed.
    EXPECT_EQ(run.out, "192.168.0.0/22\n");
    run = runKorvel({"aggregate", "--supernet", "--json"}, "10.0.0.1\n");
    EXPECT_EQ(run.out, "{\"network\":\"10.0.0.1/32\"}\n");

    run = runKorvel({"aggregate", "--supernet"}, "# nothing\n");
    // An empty set has no covering network, so this fails, while plain aggregate accepts empty
    // input.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no networks"), std::string::npos) << run.err;

    // A file that cannot be opened stops the command before any output.
    run = runKorvel({"aggregate", "-", "/nonexistent/list.txt"}, "10.0.0.0/8\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot open /nonexistent/list.txt"), std::string::npos) << run.err;
}

// iprange (Debian's package) computes the same union; it prints a /32 as a bare address.
TEST(AggregateCommand, AgreesWithIprange) {
    // iprange --version exits with 1; a path lookup is the check.
    if (korvel::test::runProgram({"sh", "-c", "command -v iprange"}).exitCode != 0) {
        GTEST_SKIP() << "iprange is not installed (scripts/install-deps installs it)";
    }
    // The standard fixes mt19937's sequence for a given seed, so each run tests the same list.
    // Plain modulo keeps it that way, since the library's distributions may differ between
    // implementations.
    std::mt19937 random(1216);
    const int lengths[] = {16, 18, 20, 22, 24, 24, 24, 26, 28, 30, 32, 32, 32};
    std::string list;
    for (int i = 0; i < 20'000; ++i) {
        const int prefix = lengths[random() % std::size(lengths)];
        const std::uint32_t address = random();
        list += std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
                std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255) + "/" +
                std::to_string(prefix) + "\n";
    }
    TempDir dir;
    const auto path = (dir.path() / "list.txt").string();
    std::ofstream(path) << list;
    const auto ours = runKorvel({"aggregate", path});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const auto theirs = korvel::test::runProgram({"iprange", path});
    ASSERT_EQ(theirs.exitCode, 0) << theirs.output;
    std::string normalised;
    std::istringstream lines(theirs.output);
    for (std::string line; std::getline(lines, line);) {
        normalised += line + (line.find('/') == std::string::npos ? "/32\n" : "\n");
    }
    // Comparing whole texts requires the same order and the same split into networks, not just the
    // same addresses.
    EXPECT_EQ(ours.out, normalised);
    EXPECT_GT(std::count(ours.out.begin(), ours.out.end(), '\n'), 1000);  // no collapse to one
}

}  // namespace
