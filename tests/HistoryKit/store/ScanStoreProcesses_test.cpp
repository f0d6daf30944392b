// SPDX-License-Identifier: Apache-2.0
// Stores of several processes on one history: two processes saving one network at once lose
// no scan, and a file the process may not read is reported with the system's reason.

#include "HistoryKit/store/ScanStore.h"

#include "support/TempDir.h"
#include "support/fakes/ScanFixtures.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace korvel::test;
using korvel::ScanRecord;
using korvel::ScanStore;
namespace fs = std::filesystem;

constexpr int kSavesEach = 40;

// Waits for a child and returns its exit code (-1 when it did not exit normally).
int exitCodeOf(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two processes, each with its own store, save 40 scans of one network at the same time (both
// wait on one pipe, then run). Process A's scans are dated at even seconds, B's at odd ones,
// each in a shuffled order, so the newest 50 of the 80 mix both.
TEST(ScanStoreProcesses, TwoProcessesSavingOneNetworkLoseNoScan) {
    TempDir temp;
    const fs::path directory = temp.path() / "ScanHistory";
    std::vector<ScanRecord> all;
    std::vector<std::vector<ScanRecord>> perProcess(2);
    for (int i = 0; i < kSavesEach; ++i) {
        for (int process = 0; process < 2; ++process) {
            // Ranks 0, 39, 2, 37, ...: both processes save old and new scans all along, and
            // no two scans share a date.
            int rank = i % 2 == 0 ? i : kSavesEach - i;
            int second = 2 * rank + process;
            perProcess[process].push_back(scan({host("192.168.1.1")}, day(second)));
            all.push_back(perProcess[process].back());
        }
    }

    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            char go;
            if (::read(start[0], &go, 1) != 0) ::_exit(3);  // EOF: the parent let go
            ScanStore store(directory, ScanStore::kDefaultLimit, nullptr);
            for (const auto& record : perProcess[process]) {
                if (store.save(record)) ::_exit(2);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);  // both children start now
    for (pid_t child : children) EXPECT_EQ(exitCodeOf(child), 0);

    std::sort(all.begin(), all.end(),
              [](const ScanRecord& a, const ScanRecord& b) { return a.date > b.date; });
    all.resize(ScanStore::kDefaultLimit);
    ScanStore store(directory, ScanStore::kDefaultLimit, nullptr);
    auto stored = store.history("192.168.1.0/24");
    std::vector<ScanRecord> missing;
    std::set<korvel::UUID> storedIDs;
    for (const auto& record : stored) storedIDs.insert(record.id);
    for (const auto& record : all) {
        if (!storedIDs.contains(record.id)) missing.push_back(record);
    }
    EXPECT_EQ(missing.size(), 0u) << "of the newest 50, " << missing.size() << " are missing";
    EXPECT_EQ(stored, all);
}

// Reading a history file fails with the system's reason (here: no permission), not an
// invented one; the file stays. Root reads every file, so as root the store runs in a child
// that has become "nobody" and owns the folder, but not the file.
TEST(ScanStoreProcesses, AnUnreadableFileIsReportedWithItsReason) {
    TempDir temp;
    const fs::path directory = temp.path() / "ScanHistory";
    const fs::path file = directory / "192.168.1.0_24.json";
    {
        ScanStore store(directory, ScanStore::kDefaultLimit, nullptr);
        ASSERT_EQ(store.save(scan({host("192.168.1.1")}, day(0))), std::nullopt);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (root) {
        ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
        ASSERT_EQ(::chown(directory.c_str(), kNobody, kNobody), 0);
        // The lock file is the store user's, as the earlier save made it.
        auto lock = file.string() + ".lock";
        ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);
    }

    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result[0]);
        if (root &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(2);
        }
        ScanStore store(directory, ScanStore::kDefaultLimit, nullptr);
        auto failure = store.save(scan({host("192.168.1.2")}, day(1)));
        std::string text =
            failure ? std::to_string(static_cast<int>(failure->kind)) + " " + failure->description()
                    : "saved";
        (void)!::write(result[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(result[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(result[0]);
    ASSERT_EQ(exitCodeOf(child), 0);
    EXPECT_EQ(text, std::to_string(static_cast<int>(ScanStore::Failure::Kind::unreadable)) +
                        " Der Scanverlauf „" + file.string() +
                        "“ ist nicht lesbar: Permission denied");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0u);  // neither replaced nor set aside
}

}  // namespace
