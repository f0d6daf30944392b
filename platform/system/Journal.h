// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The systemd journal, for programs that run as a service.
namespace korvel::platform::Journal {

// True when standard output is the journal: JOURNAL_STREAM names the device and inode of the
// stream systemd connected it to, and standard output is still that stream.
bool standardOutputIsJournal();

// Field names as the journal takes them: upper-case letters, digits and underscores, not
// starting with an underscore or a digit.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Writes one entry: MESSAGE, PRIORITY (syslog level, 0–7) and the given fields. The caller
// makes texts from outside visible first. False when the journal did not take the entry.
bool send(std::string_view message, int priority, const Fields& fields);

}  // namespace korvel::platform::Journal
