// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace korvel::platform::Files {

namespace {

// Owns one file descriptor.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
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
    auto content = readReporting(path, maxBytes, symlinks);
    if (!content) return std::nullopt;
    return *content;
}

Expected<std::string, int> readReporting(const std::filesystem::path& path, std::size_t maxBytes,
                                         Symlinks symlinks) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;  // O_NONBLOCK: never hang on a FIFO
    if (symlinks == Symlinks::refuse) flags |= O_NOFOLLOW;
    Descriptor fd(::open(path.c_str(), flags));
    if (!fd.valid()) return errno;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;

    std::string content;
    char chunk[4096];
    while (true) {
        ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (count == 0) return content;
        if (content.size() + static_cast<std::size_t>(count) > maxBytes) return EFBIG;
        content.append(chunk, static_cast<std::size_t>(count));
    }
}

bool ensurePrivateDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    if (directory.has_parent_path()) {
        std::filesystem::create_directories(directory.parent_path(), error);
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return false;
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return false;
    return true;
}

}  // namespace korvel::platform::Files
