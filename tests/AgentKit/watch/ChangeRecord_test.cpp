// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/ChangeRecord.h"

#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>

namespace {

using korvel::WatchChange;
using korvel::test::ip;
namespace ChangeRecord = korvel::ChangeRecord;

// Runs each kind of change through both output forms: the JSON object for programs and the German
// line for people.
TEST(ChangeRecord, GivesEachKindItsJSONObjectJournalFieldsAndLine) {
    struct Case {
        WatchChange change;
        std::string json;
        std::string line;
    };
    // Fields that are not set leave no trace: the "gone" case has no mac key in its JSON and no
    // parentheses in its line, while "moved" shows MAC and name as "(aa:bb:cc:dd:ee:02, nas)". The
    // JSON keys stand in alphabetical order, and since whole strings are compared, that order
    // counts.
    const Case cases[] = {
        {{.kind = WatchChange::Kind::joined,
          .network = "192.168.1.0/24",
          .ip = ip("192.168.1.7"),
          .mac = "aa:bb:cc:dd:ee:01"},
         R"({"change":"joined","ip":"192.168.1.7","mac":"aa:bb:cc:dd:ee:01","network":"192.168.1.0/24"})",
         "192.168.1.0/24: Neues Gerät: 192.168.1.7 (aa:bb:cc:dd:ee:01)"},
        {{.kind = WatchChange::Kind::gone, .network = "192.168.1.0/24", .ip = ip("192.168.1.8")},
         R"({"change":"gone","ip":"192.168.1.8","network":"192.168.1.0/24"})",
         "192.168.1.0/24: Gerät fort: 192.168.1.8"},
        {{.kind = WatchChange::Kind::moved,
          .network = "10.0.0.0/24",
          .ip = ip("10.0.0.9"),
          .from = ip("10.0.0.2"),
          .mac = "aa:bb:cc:dd:ee:02",
          .name = "nas"},
         R"({"change":"moved","from":"10.0.0.2","ip":"10.0.0.9","mac":"aa:bb:cc:dd:ee:02","name":"nas","network":"10.0.0.0/24"})",
         "10.0.0.0/24: Gerät umgezogen: 10.0.0.2 → 10.0.0.9 (aa:bb:cc:dd:ee:02, nas)"},
        {{.kind = WatchChange::Kind::newMAC,
          .network = "10.0.0.0/24",
          .ip = ip("10.0.0.3"),
          .mac = "aa:bb:cc:dd:ee:04",
          .oldMAC = "aa:bb:cc:dd:ee:03"},
         R"({"change":"new-mac","ip":"10.0.0.3","mac":"aa:bb:cc:dd:ee:04","network":"10.0.0.0/24","old_mac":"aa:bb:cc:dd:ee:03"})",
         "10.0.0.0/24: Neue MAC an 10.0.0.3: aa:bb:cc:dd:ee:03 → aa:bb:cc:dd:ee:04"},
        // A name from DNS that tries to steer a terminal and reverse the text.
        {{.kind = WatchChange::Kind::renamed,
          .network = "10.0.0.0/24",
          .ip = ip("10.0.0.4"),
          .name = "tv\x1b[2J\u202e",
          .oldName = "tv\xff"},
         R"({"change":"renamed","ip":"10.0.0.4","name":"tv\u001b[2J)"
         "\u202e"
         R"(","network":"10.0.0.0/24","old_name":"tv)"
         "\ufffd"
         R"("})",
         "10.0.0.0/24: Gerät umbenannt: 10.0.0.4: tv\\xff → tv\\x1b[2J\\u202e"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        EXPECT_EQ(ChangeRecord::json(test.change), test.json);
        EXPECT_EQ(ChangeRecord::line(test.change), test.line);
    }
}

// The name holds a newline followed by what looks like a field of its own. It must stay inside
// KORVEL_NAME, with the newline written as the four characters \x0a, so that the only
// KORVEL_CHANGE entry is the real one, "renamed".
TEST(ChangeRecord, JournalFieldsCarryTheKindAndNoControlCharacters) {
    WatchChange change{.kind = WatchChange::Kind::renamed,
                       .network = "10.0.0.0/24",
                       .ip = ip("10.0.0.4"),
                       .name = "evil\nKORVEL_CHANGE=gone",
                       .oldName = "tv"};
    auto fields = ChangeRecord::journalFields(change);
    // Compares the exact list, order included. MAC and earlier address are not set in this change
    // and so get no entry, not even an empty one.
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"KORVEL_CHANGE", "renamed"},
                          {"KORVEL_NETWORK", "10.0.0.0/24"},
                          {"KORVEL_IP", "10.0.0.4"},
                          {"KORVEL_NAME", "evil\\x0aKORVEL_CHANGE=gone"},
                          {"KORVEL_OLD_NAME", "tv"}}));
}

}  // namespace
