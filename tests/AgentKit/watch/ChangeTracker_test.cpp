// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/ChangeTracker.h"

#include "SubnetKit/addresses/IPv4.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using korvel::ChangeTracker;
using korvel::ScanHost;
using korvel::WatchChange;
using namespace korvel::test;

const std::string kMacA = "aa:aa:aa:aa:aa:01";
const std::string kMacB = "bb:bb:bb:bb:bb:02";
const std::string kMacC = "cc:cc:cc:cc:cc:03";

// Turns the number form used for addresses in a change back into dotted text, so that expectations
// and failures can be read.
std::string dotted(std::uint32_t value) {
    return korvel::IPv4(value).description();
}

// A change in one short line: "joined 10.0.0.9", "moved 10.0.0.1>10.0.0.7", …
std::string shortly(const WatchChange& change) {
    // Only the parts a change carries are added, so a field set by mistake, such as an old name on
    // a "joined", alters the text and fails the comparison.
    std::string text = std::string(korvel::kindName(change.kind)) + " ";
    if (change.from) text += dotted(*change.from) + ">";
    text += dotted(change.ip);
    // An old MAC without a new one prints "?" in its place, which makes a readable failure instead
    // of reading an empty optional.
    if (change.oldMAC) text += " " + *change.oldMAC + ">" + change.mac.value_or("?");
    if (change.oldName) text += " " + *change.oldName + ">" + change.name.value_or("?");
    return text;
}

using Round = std::vector<ScanHost>;
using Reports = std::vector<std::string>;

// One story told in rounds: rounds[i] is what the scan of round i finds, and reported[i] is what
// the tracker must say about it.
struct Case {
    std::string what;
    int missingRounds = 2;
    std::vector<Round> rounds;
    std::vector<Reports> reported;  // one entry per round
};

TEST(ChangeTracker, ReportsEachChangeOnceAndADeviceGoneOnlyAfterEnoughMissedRounds) {
    const ScanHost a = host("10.0.0.1", kMacA);
    const ScanHost b = host("10.0.0.2", kMacB);
    const ScanHost c = host("10.0.0.3", kMacC);
    const Case cases[] = {
        {"the first round only learns; a round without changes reports nothing",
         2,
         {{a, b}, {a, b}, {b, a}},
         {{}, {}, {}}},
        {"a device that joins is reported in its first round only",
         2,
         {{a}, {a, c}, {a, c}},
         {{}, {"joined 10.0.0.3"}, {}}},
        {"missed for one round and back: neither gone nor joined",
         2,
         {{a, b}, {a}, {a, b}, {a}, {a, b}},
         {{}, {}, {}, {}, {}}},
        {"missed for two rounds: gone once, in the second",
         2,
         {{a, b}, {a}, {a}, {a}},
         {{}, {}, {"gone 10.0.0.2"}, {}}},
        {"one missed round suffices with a count of 1",
         1,
         {{a, b}, {a}, {a}},
         {{}, {"gone 10.0.0.2"}, {}}},
        {"a count below 1 acts as 1", 0, {{a, b}, {a}}, {{}, {"gone 10.0.0.2"}}},
        {"three rounds with a count of 3, the missed rounds counted in a row",
         3,
         {{a, b}, {a}, {a}, {a, b}, {a}, {a}, {a}},
         {{}, {}, {}, {}, {}, {}, {"gone 10.0.0.2"}}},
        {"gone, then back: joined again",
         1,
         {{a, b}, {a}, {a, b}},
         {{}, {"gone 10.0.0.2"}, {"joined 10.0.0.2"}}},
        {"a device at another address is moved, not gone and joined",
         2,
         {{a, b}, {a, host("10.0.0.9", kMacB)}, {a, host("10.0.0.9", kMacB)}},
         {{}, {"moved 10.0.0.2>10.0.0.9"}, {}}},
        {"missed for a round, then seen at another address: moved",
         2,
         {{a, b}, {a}, {a, host("10.0.0.9", kMacB)}, {a, host("10.0.0.9", kMacB)}},
         {{}, {}, {"moved 10.0.0.2>10.0.0.9"}, {}}},
        {"another MAC at a known address",
         2,
         {{a, b}, {a, host("10.0.0.2", kMacC)}, {a, host("10.0.0.2", kMacC)}},
         {{}, {"new-mac 10.0.0.2 " + kMacB + ">" + kMacC}, {}}},
        {"the address of a missed device taken by another: new MAC, and the first is not gone "
         "later",
         2,
         {{a, b}, {a}, {a, host("10.0.0.2", kMacC)}, {a, host("10.0.0.2", kMacC)}},
         {{}, {}, {"new-mac 10.0.0.2 " + kMacB + ">" + kMacC}, {}}},
        {"another name at a known address",
         2,
         {{host("10.0.0.1", kMacA, "nas")},
          {host("10.0.0.1", kMacA, "NAS-2")},
          {host("10.0.0.1", kMacA, "nas-2")}},
         {{}, {"renamed 10.0.0.1 nas>NAS-2"}, {}}},
        {"several kinds in one round, in the order joined, moved, new MAC, gone",
         1,
         {{a, b, host("10.0.0.4", std::nullopt, "tv")},
          {host("10.0.0.1", kMacC), host("10.0.0.5"), host("10.0.0.8", kMacB)}},
         {{},
          {"joined 10.0.0.5", "moved 10.0.0.2>10.0.0.8", "new-mac 10.0.0.1 " + kMacA + ">" + kMacC,
           "gone 10.0.0.4"}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Both lists are read with the same index below, so a case with unequal lengths must stop
        // here.
        ASSERT_EQ(test.rounds.size(), test.reported.size());
        // A new tracker for each case, kept through all its rounds: what it remembers from one
        // round decides what it reports in the next.
        ChangeTracker tracker(test.missingRounds);
        for (std::size_t i = 0; i < test.rounds.size(); ++i) {
            Reports reports;
            for (const WatchChange& change : tracker.observe(scan(test.rounds[i]))) {
                reports.push_back(shortly(change));
            }
            // Quiet rounds are checked too: an empty expected list fails if the tracker repeats an
            // earlier report.
            EXPECT_EQ(reports, test.reported[i]) << "round " << i + 1;
        }
    }
}

// Follows one device through its missed rounds with a count of 3, looking at the tracker's state
// instead of its reports.
TEST(ChangeTracker, CountsMissedDevicesAsKnownUntilTheyAreGone) {
    ChangeTracker tracker(3);
    tracker.observe(scan({host("10.0.0.1", kMacA), host("10.0.0.2", kMacB)}));
    tracker.observe(scan({host("10.0.0.1", kMacA)}));
    tracker.observe(scan({host("10.0.0.1", kMacA)}));
    EXPECT_EQ(tracker.knownCount(), 2u);
    EXPECT_EQ(tracker.missed(), (std::map<std::uint32_t, int>{{ip("10.0.0.2"), 2}}));
    // The third miss in a row reaches the count: the device leaves the known ones and its entry in
    // missed() goes with it.
    tracker.observe(scan({host("10.0.0.1", kMacA)}));
    EXPECT_EQ(tracker.knownCount(), 1u);
    EXPECT_TRUE(tracker.missed().empty());
}

TEST(ChangeTracker, AStartingScanIsThePreviousRound) {
    ChangeTracker tracker(2);
    tracker.start(scan({host("10.0.0.1", kMacA)}));
    auto changes = tracker.observe(scan({host("10.0.0.1", kMacA), host("10.0.0.2", kMacB)}));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (WatchChange{.kind = WatchChange::Kind::joined,
                                       .network = "192.168.1.0/24",
                                       .ip = ip("10.0.0.2"),
                                       .mac = kMacB}));
}

}  // namespace
