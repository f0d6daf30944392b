// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Newline framing of one byte stream. Lines are returned without their line feed (and without
// one carriage return before it); empty lines are skipped. An unterminated tail longer than
// `limit` is dropped and reported through `overflowed`, which stays set: the owner decides what
// an overflow means.
class LineBuffer {
  public:
    explicit LineBuffer(std::size_t limit) : limit_(limit) {}

    // Adds `data` and returns the lines it completed, in order.
    std::vector<std::string> append(std::string_view data);

    const std::string& buffer() const { return buffer_; }
    bool overflowed() const { return overflowed_; }
    std::size_t limit() const { return limit_; }

  private:
    std::string buffer_;
    bool overflowed_ = false;
    std::size_t limit_;
};

}  // namespace korvel
