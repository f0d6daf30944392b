// SPDX-License-Identifier: Apache-2.0
// The program's shared conventions, as a black box: help with an example and the exit codes,
// and usage errors exiting with 2.

#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvel::test::runProgram;

namespace {

const std::string korvel = KORVEL_BINARY_DIR "/cli/korvel";

struct UsageCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::string expectedOutput;
};

class KorvelUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(KorvelUsage, ExitsWithTheDocumentedCode) {
    std::vector<std::string> argv{korvel};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    auto result = runProgram(argv);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.output;
    EXPECT_NE(result.output.find(GetParam().expectedOutput), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Program, KorvelUsage,
    testing::Values(UsageCase{{"--help"}, 0, "Exit codes: 0 success"},
                    UsageCase{{}, 2, "subcommand"}, UsageCase{{"no-such-command"}, 2, "subcommand"},
                    UsageCase{{"agents", "--help"}, 0, "Example: korvel agents"},
                    UsageCase{{"agents", "--wait", "soon"}, 2, "--wait"},
                    UsageCase{{"agents", "--wait", "-1"}, 2, "--wait"},
                    UsageCase{{"ip", "--help"}, 0, "Examples: korvel ip"},
                    UsageCase{{"aggregate", "--help"}, 0, "Examples: korvel aggregate"},
                    UsageCase{{"range", "--help"}, 0, "Example: korvel range"},
                    UsageCase{{"vlsm", "--help"}, 0, "Example: korvel vlsm"},
                    UsageCase{{"config", "--help"}, 0, "cisco,mikrotik,juniper,fortigate,linux"},
                    UsageCase{{"ip"}, 2, "ADDRESS"},
                    UsageCase{{"vlsm", "10.0.0.0/8"}, 2, "NAME:HOSTS"}));

INSTANTIATE_TEST_SUITE_P(
    ProbeCommands, KorvelUsage,
    testing::Values(
        UsageCase{{"ping", "--help"}, 0, "Example: korvel ping"},
        UsageCase{{"sweep", "--help"}, 0, "Example: korvel sweep"},
        UsageCase{{"mtu", "--help"}, 0, "Example: korvel mtu"},
        UsageCase{{"scan", "--help"}, 0, "Example: korvel scan"},
        UsageCase{{"ports", "--help"}, 0, "Example: korvel ports"},
        UsageCase{{"interfaces", "--help"}, 0, "Example: korvel interfaces"},
        UsageCase{{"ping"}, 2, "HOST"},
        UsageCase{{"ping", "127.0.0.1", "-i", "0.001"}, 2, "would flood"},
        UsageCase{{"ping", "127.0.0.1", "-i", "0"}, 2, "would flood"},
        UsageCase{{"ping", "127.0.0.1", "-4", "-6"}, 2, "excludes"},
        UsageCase{{"ping", "127.0.0.1", "-t", "256"}, 2, "--ttl"},
        UsageCase{{"ping", "127.0.0.1", "-c", "0"}, 2, "--count"},
        UsageCase{{"sweep", "10.0.0.0/8"}, 2, "korvel: sweep: 10.0.0.0/8 is larger than a /16"},
        UsageCase{{"sweep", "10.0.0.300/24"}, 2, "korvel: sweep: not an IPv4 network"},
        UsageCase{{"sweep", "127.0.0.0/30", "--window", "0"}, 2, "--window"},
        UsageCase{{"mtu", "127.0.0.1", "--max", "10"}, 2, "--max"},
        UsageCase{{"scan", "127.0.0.1", "-p", "0-5"}, 2, "korvel: scan: -p: not a port list"},
        UsageCase{{"scan", "127.0.0.1", "-p", "1-10001"}, 2, "presets: common, web"},
        UsageCase{{"scan", "127.0.0.1", "--concurrency", "0"}, 2, "--concurrency"},
        UsageCase{{"ports", "everything"}, 2, "korvel: ports: not a preset or port list"},
        // NaN passes every range check; it and infinity are no number of seconds.
        UsageCase{{"ping", "127.0.0.1", "-W", "nan"}, 2, "--timeout"},
        UsageCase{{"ping", "127.0.0.1", "-i", "nan"}, 2, "would flood"},
        UsageCase{{"scan", "127.0.0.1", "--timeout", "nan"}, 2, "--timeout"},
        UsageCase{{"scan", "127.0.0.1", "--timeout", "inf"}, 2, "--timeout"},
        UsageCase{{"sweep", "127.0.0.0/30", "--timeout", "nan"}, 2, "--timeout"},
        UsageCase{{"agents", "--wait", "nan"}, 2, "--wait"}));

}  // namespace
