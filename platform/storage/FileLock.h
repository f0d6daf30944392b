// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"

#include <filesystem>

namespace korvel::platform {

// An advisory lock (flock) on a lock file, held until the object goes: it orders the
// read-modify-write of a file between processes that take the same lock. The lock file is
// created empty (0600) and never removed: removing it while another process waits on it
// would let a third lock a new file of the same name at the same time.
class FileLock {
  public:
    enum class Mode { shared, exclusive };

    // Waits for the lock on `path`. With `create` false a missing lock file is not created:
    // the error is then ENOENT. Otherwise the error is the errno value of the failed call.
    static Expected<FileLock, int> acquire(const std::filesystem::path& path, Mode mode,
                                           bool create);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    bool operator==(const FileLock& other) const { return fd_ == other.fd_; }

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace korvel::platform
