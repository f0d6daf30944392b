// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/watch/WatchChange.h"

#include <string>
#include <utility>
#include <vector>

// A watch change in the forms machines read: the hook's JSON and the journal's fields.
namespace korvel::ChangeRecord {

// One JSON object on one line (no line feed): "change" (kindName), "network", "ip", and when
// known "from", "mac", "old_mac", "name", "old_name". Texts from outside are escaped by the
// JSON encoder; ill-formed UTF-8 is replaced.
std::string json(const WatchChange& change);

// The journal fields: KORVEL_CHANGE, KORVEL_NETWORK, KORVEL_IP and when known KORVEL_FROM,
// KORVEL_MAC, KORVEL_OLD_MAC, KORVEL_NAME, KORVEL_OLD_NAME, each value passed through
// UnicodeText::visible.
std::vector<std::pair<std::string, std::string>> journalFields(const WatchChange& change);

// The line a person reads: "<network>: <describe(change)>", through UnicodeText::visible.
std::string line(const WatchChange& change);

}  // namespace korvel::ChangeRecord
