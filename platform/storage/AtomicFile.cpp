// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace korvel::platform {
namespace {

// Puts new contents under a path in a fixed order: parent directories, temporary file, mode, data,
// fsync, close, rename, fsync of the directory. Errors travel as an optional string in which
// nullopt means success, so a caller that finds a value has found a failure. Once the temporary
// file exists, each failure up to and including the rename unlinks it.
std::string describe(int error) {
    return std::system_category().message(error);
}

// Recurses to the nearest existing ancestor, then creates the missing levels from the top down; an
// empty path, the parent of a bare file name, ends the recursion.
std::optional<std::string> createDirectories(const std::filesystem::path& directory, mode_t mode) {
    if (directory.empty() || std::filesystem::is_directory(directory)) return std::nullopt;
    if (auto error = createDirectories(directory.parent_path(), mode)) return error;
    // EEXIST is accepted because another process may create the directory after the check above.
    if (::mkdir(directory.c_str(), mode) != 0 && errno != EEXIST) return describe(errno);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> syncDirectory(const std::filesystem::path& directory) {
    int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return describe(errno);
    int result = ::fsync(fd);
    // Saved at once, since close() may overwrite errno.
    int error = errno;
    ::close(fd);
    return result == 0 ? std::nullopt : std::optional<std::string>(describe(error));
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path,
                                               const std::string& contents, mode_t fileMode,
                                               mode_t directoryMode) {
    if (auto error = createDirectories(path.parent_path(), directoryMode)) return error;
    std::string temporary =
        (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // Replaces the XXXXXX in the string's own buffer, so `temporary` holds the real name from here
    // on.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return describe(errno);
    // `error` arrives by value, so close() and unlink() cannot change what is reported.
    auto fail = [&](int error) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return describe(error);
    };
    // mkostemp() creates the file as 0600; fchmod() sets the requested mode exactly, without the
    // umask.
    if (::fchmod(fd, fileMode) != 0) return fail(errno);
    const char* data = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // write() may take fewer bytes than offered; the loop goes on with the rest.
        data += written;
        left -= static_cast<size_t>(written);
    }
    // Must precede the rename, or a crash could leave the new name on a file whose data never
    // reached the disk.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return describe(error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return describe(error);
    }
    return syncDirectory(path.parent_path());
}

}  // namespace korvel::platform
