// SPDX-License-Identifier: Apache-2.0
#include "cli/support/LineReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace korvel::cli {
namespace {

// Splits a descriptor's bytes into lines without copying each line. next() searches the unread
// span from begin_ to end_ for a line feed and calls fill() when it finds none; the lines it
// returns are views into the buffer, which a later fill() may overwrite.
constexpr std::size_t blockSize = 1024 * 1024;

}  // namespace

// fill() is reached with less than maximumLine bytes unread, so after the move at least blockSize
// bytes are free. Without that room read() could be asked for 0 bytes, and its result of 0 would
// pass for the end of the input.
LineReader::LineReader(int fd, bool owned)
    : fd_(fd), owned_(owned), buffer_(blockSize + maximumLine) {}

// The source gives up its descriptor, so it is closed once. The positions are offsets, not
// pointers, and stay valid for the moved buffer.
LineReader::LineReader(LineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      atEnd_(other.atEnd_),
      skipping_(other.skipping_),
      error_(other.error_) {}

LineReader::~LineReader() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

LineReader LineReader::standardInput() {
    return LineReader(STDIN_FILENO, false);
}

std::optional<LineReader> LineReader::open(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    return LineReader(fd, true);
}

bool LineReader::fill() {
    if (atEnd_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        // A signal that interrupts the read is neither an end nor an error, so the read is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = errno;
        atEnd_ = true;
        return false;
    }
}

std::optional<LineReader::Line> LineReader::next() {
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (newline) {
            const std::size_t length = static_cast<std::size_t>(newline - start);
            // Steps over the line feed as well. An empty line has length 0 and is still returned.
            begin_ += length + 1;
            // This line feed ends the overlong line whose beginning was already handed out; the
            // bytes before it are dropped.
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            return Line{{start, length}, false};
        }
        if (skipping_) {
            begin_ = end_;
        } else if (end_ - begin_ >= maximumLine) {
            // Hand out the beginning and drop the rest up to the next line feed.
            Line line{{start, maximumLine}, true};
            begin_ = end_;
            skipping_ = true;
            return line;
        }
        if (!fill()) break;
    }
    if (begin_ == end_ || skipping_) return std::nullopt;
    Line last{{buffer_.data() + begin_, end_ - begin_}, false};
    begin_ = end_;
    return last;
}

}  // namespace korvel::cli
