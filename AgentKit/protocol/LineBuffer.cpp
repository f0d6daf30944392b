// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/LineBuffer.h"

namespace korvel {

std::vector<std::string> LineBuffer::append(std::string_view data) {
    std::vector<std::string> lines;
    // The kept tail never holds a line feed, so only the new bytes need searching.
    std::size_t searchFrom = buffer_.size();
    buffer_.append(data);

    std::size_t lineStart = 0;
    for (std::size_t end = buffer_.find('\n', searchFrom); end != std::string::npos;
         end = buffer_.find('\n', lineStart)) {
        std::size_t length = end - lineStart;
        if (length > 0 && buffer_[end - 1] == '\r') --length;
        if (length > 0) lines.emplace_back(buffer_, lineStart, length);
        lineStart = end + 1;
    }
    buffer_.erase(0, lineStart);

    if (buffer_.size() > limit_) {
        overflowed_ = true;
        buffer_.clear();
    }
    return lines;
}

}  // namespace korvel
