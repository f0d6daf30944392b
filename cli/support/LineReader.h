// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// Reads a file or standard input line by line in large blocks, so that lists of millions of
// lines cost one read per megabyte. Lines end at LF; a last line without one is still a line.
class LineReader {
  public:
    struct Line {
        std::string_view text;  // without its line feed; valid until the next call of next()
        bool overlong = false;  // longer than maximumLine: `text` is its beginning only
    };

    // No line is held longer than this; the rest of an overlong line is skipped.
    static constexpr std::size_t maximumLine = 64 * 1024;

    // Standard input; it stays open.
    static LineReader standardInput();
    // A file, or nothing with `error` set to the errno of the failed open.
    static std::optional<LineReader> open(const std::string& path, int& error);

    LineReader(LineReader&& other) noexcept;
    LineReader& operator=(LineReader&&) = delete;
    LineReader(const LineReader&) = delete;
    ~LineReader();

    // The next line, or nothing at the end of the input or after a read error.
    std::optional<Line> next();
    // The errno of a failed read; 0 when the input was read to its end.
    int error() const { return error_; }

  private:
    LineReader(int fd, bool owned);
    // Moves the unread rest to the front and reads more behind it; false at the end.
    bool fill();

    int fd_;
    bool owned_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool skipping_ = false;  // inside the rest of an overlong line
    int error_ = 0;
};

}  // namespace korvel::cli
