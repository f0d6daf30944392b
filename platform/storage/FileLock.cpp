// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvel::platform {

// Opens the lock file, hands the descriptor to a FileLock and then blocks in flock() until the
// lock is granted. The descriptor stands for the lock: moving passes it on and leaves -1 behind,
// and destruction or assignment closes the one held.
Expected<FileLock, int> FileLock::acquire(const std::filesystem::path& path, Mode mode,
                                          bool create) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return errno;
    // Owns the descriptor before flock() runs, so the error return below closes it as well.
    FileLock lock(fd);
    int operation = mode == Mode::shared ? LOCK_SH : LOCK_EX;
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) return errno;
    }
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // Without this check a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    // Closing the only descriptor of the open file releases its flock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace korvel::platform
