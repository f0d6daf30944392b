// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/records/InternetDate.h"
#include "HistoryKit/records/ScanRecord.h"
#include "HistoryKit/records/UUID.h"
#include "platform/storage/FileLock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// One line of the list of stored networks.
struct NetworkSummary {
    std::string network;
    std::int64_t scanCount = 0;
    InternetDate::Date lastScan;

    bool operator==(const NetworkSummary&) const = default;
};

// The only writer of the history files: one JSON array of scans per network, newest first, at
// most `limitPerNetwork` scans each. Every public operation holds the store's lock throughout,
// and an advisory lock (flock) on a lock file beside each history file it touches ("<file>.lock",
// exclusive to change, shared to read): a read-modify-write is atomic for all stores of all
// processes, so two `korvel lan --save` of one network at once keep both scans. Files are
// replaced atomically and the folder is flushed after each replacement, so a reader never sees a
// torn file and a crash never brings an old one back. The lock files stay when their history
// file goes.
//
// Operations touch only the scans whose `network` field is the given text: a file may also hold
// other networks' scans (the older, lossy file names mapped several networks to one file), and
// those stay as they are. A network's scans are read from its own file and from the older file
// name; writing moves them into its own file.
class ScanStore {
  public:
    static constexpr int kDefaultLimit = 50;

    // Why a change was not stored. The previous files are then unchanged.
    struct Failure {
        enum class Kind {
            encoding,    // a value has no JSON form (a round-trip time that is not finite, ...)
            unreadable,  // an existing file could not be read, so rewriting it would lose scans
            writing,     // the folder or the file could not be written
            removing,    // an emptied file could not be deleted
        };
        Kind kind = Kind::writing;
        std::filesystem::path path;
        std::string detail;  // the system's error text, when there is one

        // German text for the user.
        std::string description() const;
        bool operator==(const Failure&) const = default;
    };

    // A file that did not decode, moved aside instead of being counted as empty and overwritten.
    struct SetAside {
        std::filesystem::path original;
        std::filesystem::path movedTo;
    };
    using SetAsideObserver = std::function<void(const SetAside&)>;

    // A limit below 1 acts as 1. The folder is created (0700) by the first save.
    ScanStore(std::filesystem::path directory, int limitPerNetwork, SetAsideObserver onSetAside);

    // $XDG_DATA_HOME/korvel/ScanHistory.
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& directory() const { return directory_; }
    int limitPerNetwork() const { return limit_; }

    // The network's scans, newest first (stable: equal dates keep the file order).
    std::vector<ScanRecord> history(std::string_view network);
    // Adds the scan and keeps the newest `limitPerNetwork` of its network.
    std::optional<Failure> save(const ScanRecord& record);
    // Removes the network's scans with this id; deletes the file once nothing is left in it.
    std::optional<Failure> deleteScan(const UUID& id, std::string_view network);
    // Removes every scan of the network.
    std::optional<Failure> removeNetwork(std::string_view network);
    // One summary per network with at least one readable scan, newest `lastScan` first.
    std::vector<NetworkSummary> networks();
    // The scan with this id in any network.
    std::optional<ScanRecord> find(const UUID& id);

  private:
    struct Loaded;
    Loaded load(const std::filesystem::path& path);
    std::vector<std::filesystem::path> filesOf(std::string_view network) const;
    std::vector<std::filesystem::path> historyFiles();
    std::optional<Failure> store(const std::filesystem::path& path,
                                 const std::vector<ScanRecord>& records);
    std::optional<Failure> change(
        std::string_view network,
        const std::function<std::vector<ScanRecord>(std::vector<ScanRecord>)>& edit);

    std::filesystem::path directory_;
    int limit_;
    SetAsideObserver onSetAside_;
    std::mutex lock_;
};

}  // namespace korvel
