// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace korvel::platform::Files {

namespace {

// Owns one file descriptor.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    // A copy would close the same descriptor a second time, perhaps after its number had been
    // reused for another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    int fd_;
};

}  // namespace

std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxBytes,
                                Symlinks symlinks) {
    // Drops the errno value: callers that must tell a missing file from an unreadable one need
    // readReporting().
    auto content = readReporting(path, maxBytes, symlinks);
    if (!content) return std::nullopt;
    return *content;
}

Expected<std::string, int> readReporting(const std::filesystem::path& path, std::size_t maxBytes,
                                         Symlinks symlinks, std::size_t spareCapacity) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;  // O_NONBLOCK: never hang on a FIFO
    if (symlinks == Symlinks::refuse) flags |= O_NOFOLLOW;
    Descriptor fd(::open(path.c_str(), flags));
    if (!fd.valid()) return errno;
    struct stat info {};
    // Asks the open descriptor rather than the path, so the checks apply to the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;

    // Read straight into the string, sized for what fstat reports (and one byte more, so that
    // the end shows without another allocation); a file that grows meanwhile still reads whole.
    const std::size_t readAtMost =
        maxBytes < std::numeric_limits<std::size_t>::max() ? maxBytes + 1 : maxBytes;
    std::string content;
    std::size_t filled = 0;
    auto expected = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    content.reserve(std::min(expected, maxBytes) + 1 + spareCapacity);
    // A 10-byte file gets an 11-byte buffer: the first read fills 10 and the next returns 0, with
    // no growth. The size is never 0, so doubling below always makes room.
    content.resize(std::min(expected, maxBytes) + 1);
    while (true) {
        if (filled == content.size()) {
            // A full buffer larger than `maxBytes` proves the file is too big. With a limit of 4
            // and a file of 9 bytes, the buffer is 5 bytes, fills up and ends here, without
            // reading the rest.
            if (content.size() > maxBytes) return EFBIG;
            content.resize(std::min(content.size() * 2, readAtMost));
        }
        ssize_t count = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > maxBytes) return EFBIG;
    // Cuts off the unused tail; the capacity reserved above stays for the caller.
    content.resize(filled);
    return content;
}

bool ensurePrivateDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    if (directory.has_parent_path()) {
        // The error is not checked here: if a parent is still missing, mkdir() below fails.
        std::filesystem::create_directories(directory.parent_path(), error);
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // EEXIST above may also mean a file or a symbolic link; O_DIRECTORY and O_NOFOLLOW reject
    // both.
    Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return false;
    // Covers a directory that existed with another mode, and one whose new mode was altered by the
    // umask or an inherited set-group-ID bit. The mask 07777 includes the special bits, so 02700
    // is reset to 0700 too.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return false;
    return true;
}

}  // namespace korvel::platform::Files
