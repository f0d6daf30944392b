// SPDX-License-Identifier: Apache-2.0
// `korvel history --system` as a black box: korvel runs in a private mount namespace whose
// /var/lib is a fresh tmpfs, so that the service's state directory can be made (or left out)
// without touching the machine's; the scans in it were written by the store as the agent's
// watch writes them.
#include "HistoryKit/store/ScanStore.h"
#include "cli/KorvelRun.h"
#include "support/JSONLines.h"
#include "support/Processes.h"
#include "support/TempDir.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

using test::host;
using test::jsonLines;
using test::runKorvel;

// Runs korvel with `arguments` in a mount namespace where /var/lib/korvel-agent is a copy of
// `stateDirectory` (mode 0700, root's; left out when empty), as `user` ("root" or "nobody").
test::KorvelRun korvelWithService(const std::string& stateDirectory, const std::string& user,
                                  const std::vector<std::string>& arguments) {
    std::string setup =
        "mount --make-rprivate / && mount -t tmpfs tmpfs /var/lib && "
        "if [ -n \"$1\" ]; then cp -r \"$1\" /var/lib/korvel-agent && "
        "chmod 700 /var/lib/korvel-agent; fi && shift && ";
    setup += user == "root" ? "exec \"$@\""
                            : "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"";
    // The program goes last; runKorvel puts the launcher before it.
    return runKorvel(arguments, "", {"unshare", "-m", "sh", "-c", setup, "sh", stateDirectory});
}

TEST(HistorySystem, ReadsTheServicesHistoryOnlyWhereThisUserMay) {
    if (!test::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
    test::TempDir state;
    ScanStore store(state.path() / "ScanHistory", ScanStore::kDefaultLimit, nullptr);
    ASSERT_FALSE(store.save(test::scan({host("198.18.16.20", "02:4b:00:00:00:14", "drucker")},
                                       test::day(0), "198.18.16.0/24")));
    // The caller's own history is somewhere else and stays unread.
    test::TempDir own;
    test::ScopedEnv data("XDG_DATA_HOME", own.path().string());

    auto listed =
        korvelWithService(state.path().string(), "root", {"history", "--system", "list", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    auto networks = jsonLines(listed.out);
    ASSERT_EQ(networks.size(), 1u) << listed.out;
    EXPECT_EQ(networks[0]["network"], "198.18.16.0/24");
    EXPECT_EQ(networks[0]["scans"], 1);
    // The flag after the subcommand's name means the same.
    auto after = korvelWithService(state.path().string(), "root",
                                   {"history", "inventory", "198.18.16.0/24", "--system"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_NE(after.out.find("198.18.16.20"), std::string::npos) << after.out;

    struct Refusal {
        const char* name;
        std::string stateDirectory;
        std::string user;
        std::string message;
    };
    const Refusal refusals[] = {
        {"another user", state.path().string(), "nobody",
         "korvel: Der Verlauf des Agenten in /var/lib/korvel-agent ist nur für root und den "
         "Benutzer des Dienstes lesbar (sudo korvel history --system …).\n"},
        {"no service", "", "root",
         "korvel: Auf diesem Rechner läuft kein Agent als Dienst (/var/lib/korvel-agent gibt es "
         "nicht).\n"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        auto run = korvelWithService(refusal.stateDirectory, refusal.user,
                                     {"history", "--system", "list"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refusal.message);
    }
}

}  // namespace
}  // namespace korvel
