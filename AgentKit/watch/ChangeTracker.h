// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/watch/WatchChange.h"
#include "HistoryKit/records/ScanRecord.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace korvel {

// What changed on one watched network from round to round, with the comparison of the scan
// history (ScanDiff). A device that a round misses is not gone at once: it stays among the known
// devices until `missingRounds` rounds in a row have missed it, so that a phone asleep during one
// sweep neither leaves nor joins again. The known devices are the latest scan plus those missed
// for fewer rounds; each round is compared with them.
class ChangeTracker {
  public:
    // `missingRounds` below 1 acts as 1.
    explicit ChangeTracker(int missingRounds);

    // Takes `scan` as the known devices without reporting anything (the last stored scan when the
    // watch starts). Forgets earlier state.
    void start(const ScanRecord& scan);

    // The changes from the known devices to `scan`, in the order: joined, moved, new MAC,
    // renamed, gone. The first scan without a start only sets the known devices.
    std::vector<WatchChange> observe(const ScanRecord& scan);

    // The rounds in a row that have missed each known device that is absent now.
    const std::map<std::uint32_t, int>& missed() const { return missed_; }
    // How many devices are known: present now or missed for fewer than `missingRounds` rounds.
    std::size_t knownCount() const;

  private:
    int missingRounds_;
    std::optional<ScanRecord> known_;
    std::map<std::uint32_t, int> missed_;
};

}  // namespace korvel
