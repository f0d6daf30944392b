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

}  // namespace
