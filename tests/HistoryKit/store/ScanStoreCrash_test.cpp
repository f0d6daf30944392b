// SPDX-License-Identifier: Apache-2.0
// A save killed at any moment leaves the previous or the new file, never a torn or empty one.
#include "HistoryKit/records/ScanCoding.h"
#include "HistoryKit/store/ScanStore.h"

#include "support/TempDir.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

using namespace korvel::test;
using korvel::ScanRecord;
using korvel::ScanStore;
using Clock = std::chrono::steady_clock;

constexpr int kLimit = 8;

ScanRecord bigScan(std::int64_t when) {
    std::vector<korvel::ScanHost> hosts;
    for (std::uint32_t i = 1; i <= 256; ++i) {
        hosts.push_back({0xC6120000 + i, 0.25 * i, "host-" + std::to_string(i),
                         "02:00:00:00:01:" + std::string(i < 16 ? "0" : "") +
                             [i] {
                                 std::ostringstream hex;
                                 hex << std::hex << i % 256;
                                 return hex.str();
                             }(),
                         std::nullopt});
    }
    return scan(std::move(hosts), day(when), "198.18.0.0/20");
}

std::optional<std::vector<ScanRecord>> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return korvel::ScanCoding::decode(text.str());
}

TEST(ScanStoreCrash, ASaveKilledAtAnyMomentLeavesAWholeFile) {
    TempDir temp;
    const auto directory = temp.path() / "ScanHistory";
    const auto file = directory / "198.18.0.0_20.json";
    ScanStore store(directory, kLimit, {});
    for (int i = 0; i < kLimit; ++i) ASSERT_EQ(store.save(bigScan(i)), std::nullopt);

    // How long one save of a full file takes here, to spread the kills over all its steps
    // (read, decode, encode, write, flush, rename).
    auto start = Clock::now();
    ASSERT_EQ(store.save(bigScan(kLimit)), std::nullopt);
    auto oneSave = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

    std::mt19937 random(12345);
    std::uniform_int_distribution<std::int64_t> killAfter(0, oneSave.count() * 3 / 2);
    auto newest = day(kLimit);
    for (int run = 0; run < 60; ++run) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ScanStore own(directory, kLimit, {});
            for (std::int64_t i = 1;; ++i) (void)own.save(bigScan(run * 1000 + 100 + i));
        }
        // The kill point is the random part of this test, not a wait for an event.
        std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        auto records = readFile(file);
        ASSERT_TRUE(records) << "run " << run << ": a torn file";
        ASSERT_EQ(records->size(), static_cast<std::size_t>(kLimit)) << "run " << run;
        ASSERT_GE(records->front().date, newest) << "run " << run;
        newest = records->front().date;
    }
}

}  // namespace
