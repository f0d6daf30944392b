// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/store/ScanStore.h"

#include "HistoryKit/records/ScanCoding.h"
#include "support/TempDir.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

using namespace korvel::test;
using korvel::NetworkSummary;
using korvel::ScanRecord;
using korvel::ScanStore;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the folders first, because tests call this before the store has saved anything. The stream
// is a temporary, so it is flushed and closed at the end of its statement and the store then reads
// the full text.
void writeAll(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The folder's files without the lock files, which stay beside the history files for good.
std::vector<std::string> fileNames(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".lock") continue;
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no specified order, so the names are sorted to make
    // comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

class ScanStoreTest : public testing::Test {
  protected:
    ScanStore makeStore(int limit) {
        // The callback captures this, so a store made here must not outlive the fixture.
        return ScanStore(directory, limit,
                         [this](const ScanStore::SetAside& aside) { setAside.push_back(aside); });
    }
    TempDir temp;
    fs::path directory = temp.path() / "share" / "korvel" / "ScanHistory";
    std::vector<ScanStore::SetAside> setAside;
    // Members are initialised in the order of their declaration: makeStore reads directory, which
    // in turn needs temp, so the store has to stay last.
    ScanStore store = makeStore(ScanStore::kDefaultLimit);
};

TEST_F(ScanStoreTest, KeepsTheNewestScansUpToTheLimit) {
    std::vector<ScanRecord> saved;
    // One save more than the limit of 50: day(0) drops out, which leaves saved[50] at the front
    // and saved[1] at the back.
    for (int i = 0; i < 51; ++i) {
        saved.push_back(scan({host("192.168.1.1")}, day(i)));
        ASSERT_EQ(store.save(saved.back()), std::nullopt);
    }
    auto history = store.history("192.168.1.0/24");
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front(), saved[50]);
    EXPECT_EQ(history.back(), saved[1]);

    // A scan older than every kept one of a full file is dropped at once.
    ASSERT_EQ(store.save(scan({}, day(-10))), std::nullopt);
    // The save above reported success although its scan was not kept, so nullopt does not prove
    // that a record is in the history.
    EXPECT_EQ(store.history("192.168.1.0/24"), history);

    // Limits below one are raised to one, so the newest scan is still kept. Each limit gets a
    // folder of its own, "small0" and "small-5", so the runs share no history.
    for (int limit : {0, -5}) {
        ScanStore small(temp.path() / ("small" + std::to_string(limit)), limit, {});
        EXPECT_EQ(small.limitPerNetwork(), 1);
        ASSERT_EQ(small.save(scan({}, day(1))), std::nullopt);
        auto newest = scan({}, day(2));
        ASSERT_EQ(small.save(newest), std::nullopt);
        EXPECT_EQ(small.history("192.168.1.0/24"), std::vector<ScanRecord>{newest});
    }
}

TEST_F(ScanStoreTest, CreatesMissingFoldersPrivatelyAndNamesFilesAfterTheNetwork) {
    ASSERT_EQ(store.save(scan({host("10.0.0.1")}, day(0), "10.0.0.0/8")), std::nullopt);
    EXPECT_EQ(fileNames(directory), std::vector<std::string>{"10.0.0.0_8.json"});
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so the comparison
    // also fails if one of those is set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((directory / "10.0.0.0_8.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((directory / "10.0.0.0_8.json.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}

TEST_F(ScanStoreTest, HistoryIsNewestFirstAndStableForEqualDates) {
    auto a = scan({}, day(5)), b = scan({}, day(5)), c = scan({}, day(9)), d = scan({}, day(1));
    // Written by hand in the order 1, 5, 5, 9 to show that reading sorts: c comes first, a stays
    // ahead of b, and d goes last.
    writeAll(directory / "192.168.1.0_24.json", *korvel::ScanCoding::encode({d, a, b, c}));
    EXPECT_EQ(store.history("192.168.1.0/24"), (std::vector<ScanRecord>{c, a, b, d}));
    auto e = scan({}, day(5));
    ASSERT_EQ(store.save(e), std::nullopt);  // after the stored scans of the same date
    EXPECT_EQ(store.history("192.168.1.0/24"), (std::vector<ScanRecord>{c, a, b, e, d}));
}

TEST_F(ScanStoreTest, DeletingTheLastScanRemovesTheFileAndItsNetwork) {
    auto first = scan({}, day(1)), second = scan({}, day(2));
    ASSERT_EQ(store.save(first), std::nullopt);
    ASSERT_EQ(store.save(second), std::nullopt);
    ASSERT_EQ(store.deleteScan(first.id, "192.168.1.0/24"), std::nullopt);
    EXPECT_EQ(store.history("192.168.1.0/24"), std::vector<ScanRecord>{second});
    // Unlike deleteScan, find is given no network, only the id.
    EXPECT_EQ(store.find(second.id), second);
    EXPECT_EQ(store.find(first.id), std::nullopt);
    ASSERT_EQ(store.deleteScan(second.id, "192.168.1.0/24"), std::nullopt);
    EXPECT_TRUE(fileNames(directory).empty());
    EXPECT_TRUE(store.networks().empty());
    // Deleting a scan whose file is already gone counts as success, as does removing a network
    // that was never saved.
    EXPECT_EQ(store.deleteScan(second.id, "192.168.1.0/24"), std::nullopt);  // nothing left
    EXPECT_EQ(store.removeNetwork("10.0.0.0/8"), std::nullopt);
}

TEST_F(ScanStoreTest, NetworksListsReadableJSONFilesNewestFirst) {
    ASSERT_EQ(store.save(scan({}, day(1), "10.0.0.0/8")), std::nullopt);
    ASSERT_EQ(store.save(scan({}, day(7), "10.0.0.0/8")), std::nullopt);
    ASSERT_EQ(store.save(scan({}, day(3), "Büro")), std::nullopt);
    auto valid = *korvel::ScanCoding::encode({scan({}, day(9), "172.16.0.0/12")});
    writeAll(directory / "upper.JSON", valid);
    writeAll(directory / "text.txt", valid);
    writeAll(directory / "empty.json", "[]");
    writeAll(directory / "broken.json", "[{");
    EXPECT_EQ(store.networks(),
              (std::vector<NetworkSummary>{{"10.0.0.0/8", 2, day(7)}, {"Büro", 1, day(3)}}));
    // Only broken.json is set aside. The text "[]" decodes to no scans, so empty.json is neither
    // damaged nor listed as a network.
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].original, directory / "broken.json");
}

TEST_F(ScanStoreTest, AnUndecodableFileIsSetAsideNotOverwritten) {
    const fs::path file = directory / "192.168.1.0_24.json";
    // This is well-formed JSON with an unusable id, so a file counts as damaged when its records
    // fail to decode, not only when its syntax is broken.
    const std::string damaged = R"([{"id":"not an id"}])";
    writeAll(file, damaged);
    // Merely reading the history moves the damaged file away; no save is needed.
    EXPECT_TRUE(store.history("192.168.1.0/24").empty());
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].original, file);
    EXPECT_EQ(readAll(setAside[0].movedTo), damaged);
    EXPECT_EQ(setAside[0].movedTo.filename().string().rfind("192.168.1.0_24.json.corrupt-", 0), 0u);

    // A second damaged file in the same second gets a name of its own.
    writeAll(file, "garbage");
    auto newest = scan({host("192.168.1.5")}, day(1));
    ASSERT_EQ(store.save(newest), std::nullopt);
    ASSERT_EQ(setAside.size(), 2u);
    EXPECT_NE(setAside[1].movedTo, setAside[0].movedTo);
    EXPECT_EQ(readAll(setAside[1].movedTo), "garbage");
    EXPECT_EQ(store.history("192.168.1.0/24"), std::vector<ScanRecord>{newest});
    // Two files set aside and the new history; fileNames leaves out the lock file.
    EXPECT_EQ(fileNames(directory).size(), 3u);
}

TEST_F(ScanStoreTest, NetworksWhoseOlderFileNamesCollideKeepSeparateHistories) {
    const std::pair<std::string, std::string> pairs[] = {
        {"fd00::/8", "fe00::/8"},
        {"Büro", "Haus"},
        {"192.168.1.0/24", "192.168.1.0-24"},
        {"", "%"},
    };
    for (const auto& [one, other] : pairs) {
        // Fills the first network to its limit. If both names led to one shared history, the later
        // scan of the other network would push one out and fewer than 50 would remain.
        for (int i = 0; i < ScanStore::kDefaultLimit; ++i) {
            ASSERT_EQ(store.save(scan({}, day(i), one)), std::nullopt) << one;
        }
        auto kept = scan({host("10.0.0.1")}, day(100), other);
        ASSERT_EQ(store.save(kept), std::nullopt) << other;
        EXPECT_EQ(store.history(one).size(), 50u) << one;
        ASSERT_EQ(store.removeNetwork(one), std::nullopt) << one;
        EXPECT_TRUE(store.history(one).empty()) << one;
        EXPECT_EQ(store.history(other), std::vector<ScanRecord>{kept}) << other;
        ASSERT_EQ(store.removeNetwork(other), std::nullopt) << other;
    }
    EXPECT_TRUE(fileNames(directory).empty());
}

TEST_F(ScanStoreTest, ReadsFilesOfTheOlderNamingAndMovesEachNetworkOut) {
    // As an older writer left them: two networks in one lossy file.
    auto wide = scan({}, day(1), "fd00::/8"), other = scan({}, day(2), "fe00::/8");
    auto slash = scan({}, day(3), "192.168.1.0/24"), dash = scan({}, day(4), "192.168.1.0-24");
    writeAll(directory / "__00___8.json", *korvel::ScanCoding::encode({other, wide}));
    writeAll(directory / "192.168.1.0_24.json", *korvel::ScanCoding::encode({dash, slash}));

    EXPECT_EQ(store.history("fd00::/8"), std::vector<ScanRecord>{wide});
    EXPECT_EQ(store.history("192.168.1.0-24"), std::vector<ScanRecord>{dash});
    EXPECT_EQ(store.history("192.168.1.0/24"), std::vector<ScanRecord>{slash});
    // Networks are grouped by what the records say, not by file: two files give four summaries.
    EXPECT_EQ(store.networks(), (std::vector<NetworkSummary>{{"192.168.1.0-24", 1, day(4)},
                                                             {"192.168.1.0/24", 1, day(3)},
                                                             {"fe00::/8", 1, day(2)},
                                                             {"fd00::/8", 1, day(1)}}));

    auto newer = scan({}, day(5), "fd00::/8");
    ASSERT_EQ(store.save(newer), std::nullopt);
    EXPECT_EQ(store.history("fd00::/8"), (std::vector<ScanRecord>{newer, wide}));
    EXPECT_EQ(store.history("fe00::/8"), std::vector<ScanRecord>{other});
    // Saving fd00::/8 moved its old scan into a file of its own and left the scan of fe00::/8
    // behind.
    EXPECT_EQ(*korvel::ScanCoding::decode(readAll(directory / "__00___8.json")),
              std::vector<ScanRecord>{other});

    ASSERT_EQ(store.removeNetwork("192.168.1.0-24"), std::nullopt);
    EXPECT_EQ(store.history("192.168.1.0/24"), std::vector<ScanRecord>{slash});
    ASSERT_EQ(store.removeNetwork("fe00::/8"), std::nullopt);
    // The old shared file went with its last scan, that of fe00::/8. In the new name %3A stands
    // for a colon and %2F for the slash.
    EXPECT_EQ(fileNames(directory),
              (std::vector<std::string>{"192.168.1.0_24.json", "fd00%3A%3A%2F8.json"}));
}

TEST_F(ScanStoreTest, ReportsWhatCouldNotBeSaved) {
    auto first = scan({host("192.168.1.1")}, day(1));
    ASSERT_EQ(store.save(first), std::nullopt);
    const std::string before = readAll(directory / "192.168.1.0_24.json");

    auto bad = scan({host("192.168.1.2")}, day(2));
    // JSON has no form for NaN, so encoding fails, and the stored file must keep its earlier
    // bytes.
    bad.hosts[0].rtt = std::numeric_limits<double>::quiet_NaN();
    auto failure = store.save(bad);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, ScanStore::Failure::Kind::encoding);
    EXPECT_EQ(readAll(directory / "192.168.1.0_24.json"), before);

    // A name of 300 characters exceeds the 255 bytes that common Linux file systems allow, so the
    // system refuses the file.
    failure = store.save(scan({}, day(3), std::string(300, 'x')));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, ScanStore::Failure::Kind::writing);
    EXPECT_NE(failure->description().find("File name too long"), std::string::npos)
        << failure->description();

    // A file that exists but cannot be read is not replaced.
    fs::create_directories(directory / "10.0.0.0_8.json");
    // A folder in the file's place cannot be read as a file even by root, whom a permission change
    // would not stop.
    failure = store.save(scan({}, day(3), "10.0.0.0/8"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, ScanStore::Failure::Kind::unreadable);
    EXPECT_TRUE(fs::is_directory(directory / "10.0.0.0_8.json"));
    EXPECT_TRUE(setAside.empty());

    // A folder that cannot be made.
    writeAll(temp.path() / "blocked", "a file");
    // The parent is a regular file, so creating a folder below it fails for every user.
    ScanStore blocked(temp.path() / "blocked" / "ScanHistory", 50, {});
    failure = blocked.save(first);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, ScanStore::Failure::Kind::writing);
}

TEST_F(ScanStoreTest, ADateWithFractionsReadsBackInWholeSeconds) {
    auto record = scan({}, day(10) + std::chrono::milliseconds(750));
    ASSERT_EQ(store.save(record), std::nullopt);
    // The fraction is cut off, not rounded: 750 ms rounded to the nearest second would read back
    // one second later.
    EXPECT_EQ(store.history("192.168.1.0/24").at(0).date, day(10));
}

TEST(ScanStoreDirectory, LivesInTheUsersDataFolder) {
    ScopedEnv data("XDG_DATA_HOME", "/tmp/data-home");
    EXPECT_EQ(ScanStore::defaultDirectory(), fs::path("/tmp/data-home/korvel/ScanHistory"));
}

}  // namespace
