// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/Files.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace korvel::platform {
namespace {

// Covers reading a whole file into memory under a size limit, with an errno value as the error
// when that fails. Regular files of exact sizes test the limit; a /proc file, a FIFO and a
// symbolic link stand for paths where the reported size or the file type misleads. The helper
// replaces what was in the file before, so a path can be used again, and writes in binary so that
// the size on disk is that of the text.
void put(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Files, ReadsWholeFilesUpToTheLimitAndRefusesLargerOnes) {
    test::TempDir dir;
    struct Case {
        std::size_t size;
        std::size_t maxBytes;
        bool fits;
    };
    // The limit is inclusive: 10 bytes fit into 10 and 11 do not. The last case allows far more
    // than the file holds, so the limit must not be taken for its size.
    for (const Case& c : {Case{0, 0, true}, Case{0, 10, true}, Case{10, 10, true},
                          Case{11, 10, false}, Case{100'000, 100'000, true},
                          Case{100'001, 100'000, false}, Case{100'000, 1u << 30, true}}) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, at most " + std::to_string(c.maxBytes));
        std::string text;
        // A running alphabet instead of one repeated letter makes a block that is lost, doubled or
        // moved visible; byte 27, for example, is 'b'.
        for (std::size_t i = 0; i < c.size; ++i) text.push_back(static_cast<char>('a' + i % 26));
        auto path = dir.path() / "file";
        put(path, text);
        auto read = Files::readReporting(path, c.maxBytes);
        if (c.fits) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, text);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), EFBIG);
        }
    }
}

TEST(Files, ReadsFilesWhoseSizeTheKernelDoesNotKnowAndKeepsSpareCapacity) {
    // /proc files report a size of 0 and still have content.
    auto status = Files::readReporting("/proc/self/status", 1u << 20);
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(status->find("Name:"), std::string::npos);
    // With a reported size of 0 the limit can only be noticed while reading, not beforehand from
    // the file's size.
    auto tooSmall = Files::readReporting("/proc/self/status", 8);
    ASSERT_FALSE(tooSmall);
    EXPECT_EQ(tooSmall.error(), EFBIG);

    test::TempDir dir;
    put(dir.path() / "file", std::string(5000, 'x'));
    auto padded = Files::readReporting(dir.path() / "file", 1u << 20, Files::Symlinks::follow, 64);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->size(), 5000u);
    // The extra 64 bytes are room behind the text, not part of it: the size stays 5000 while the
    // capacity is at least 5064, so a caller can append that much without a reallocation.
    EXPECT_GE(padded->capacity(), 5000u + 64);
}

TEST(Files, RefusesWhatIsNotARegularFile) {
    test::TempDir dir;
    auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto read = Files::readReporting(fifo, 1024);  // never waits for a writer
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), EINVAL);
    auto missing = Files::readReporting(dir.path() / "missing", 1024);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
    // The link may be made before its target exists, since symlink does not check it.
    std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link");
    put(dir.path() / "target", "text");
    // Following links is the default; refusing them has to be asked for.
    EXPECT_EQ(Files::read(dir.path() / "link", 1024), "text");
    EXPECT_FALSE(Files::read(dir.path() / "link", 1024, Files::Symlinks::refuse));
}

}  // namespace
}  // namespace korvel::platform
