// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/store/ScanStore.h"

#include "HistoryKit/records/FastScanReader.h"
#include "HistoryKit/records/ScanCoding.h"
#include "HistoryKit/store/HistoryFileName.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/Files.h"
#include "platform/storage/XdgPaths.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A full file (50 scans of a /20) is a few megabytes; anything far beyond is not ours.
constexpr std::size_t kMaxFileBytes = 256u << 20;

std::string errorText(int error) {
    return std::system_category().message(error);
}

// Stable, so scans with equal dates keep their previous order; ties are possible because stored
// dates hold whole seconds only.
void sortNewestFirst(std::vector<ScanRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const ScanRecord& a, const ScanRecord& b) { return a.date > b.date; });
}

// Moves `path` to "<path>.corrupt-<date>" without replacing anything already there.
std::optional<fs::path> moveAside(const fs::path& path) {
    auto date = InternetDate::format(InternetDate::now()).value_or("unknown");
    for (int attempt = 1; attempt < 100; ++attempt) {
        fs::path target = path;
        target += ".corrupt-" + date;
        // The first try has no number; if that name is taken, the next ones end in "-2", "-3" and
        // so on up to "-99".
        if (attempt > 1) target += "-" + std::to_string(attempt);
        // RENAME_NOREPLACE makes the test for an existing target and the move one step, so a file
        // appearing in between is not overwritten.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return target;
        }
        // Another error would not go away with a new name. errno is left as it is, because load
        // turns it into the failure's detail.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// The lock sits on a neighbouring file because the history file itself is replaced on writing, and
// a lock on the replaced file would not cover its successor. The ending ".lock" also keeps it out
// of historyFiles.
fs::path lockFileOf(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

// Shared locks for a read: a lock file that does not exist yet is not created (reading creates
// nothing); that file is then read unlocked, which the atomic replacement makes safe.
std::vector<platform::FileLock> readLocks(std::vector<fs::path> files) {
    // The same path order in which change takes its exclusive locks, so a reader and a writer
    // cannot each hold the lock the other waits for.
    std::sort(files.begin(), files.end());
    std::vector<platform::FileLock> locks;
    for (const auto& file : files) {
        auto lock =
            platform::FileLock::acquire(lockFileOf(file), platform::FileLock::Mode::shared, false);
        if (lock) locks.push_back(std::move(lock.value()));
    }
    return locks;
}

}  // namespace

// Empty records without a failure mean that there is no file or that it has just been moved aside.
// change stops at a failure, whereas the reading methods use only the records.
struct ScanStore::Loaded {
    std::vector<ScanRecord> records;  // file order
    std::optional<Failure> failure;   // the file exists but could not be read
};

std::string ScanStore::Failure::description() const {
    std::string text;
    switch (kind) {
        case Kind::encoding:
            text = "Der Scan enthält Werte, die sich nicht speichern lassen";
            break;
        case Kind::unreadable:
            text = "Der Scanverlauf „" + path.string() + "“ ist nicht lesbar";
            break;
        case Kind::writing:
            text = "Der Scanverlauf „" + path.string() + "“ konnte nicht geschrieben werden";
            break;
        case Kind::removing:
            text = "Der Scanverlauf „" + path.string() + "“ konnte nicht gelöscht werden";
            break;
    }
    if (!detail.empty()) text += ": " + detail;
    return text;
}

// The limit is raised to at least 1: with 0, save would trim away every scan, the new one
// included, and a negative value would become a huge count when cast to size_t.
ScanStore::ScanStore(fs::path directory, int limitPerNetwork, SetAsideObserver onSetAside)
    : directory_(std::move(directory)),
      limit_(std::max(limitPerNetwork, 1)),
      onSetAside_(std::move(onSetAside)) {}

fs::path ScanStore::defaultDirectory() {
    return platform::xdgDataHome() / "korvel" / "ScanHistory";
}

// Ends in one of three ways: the decoded records, an empty result (no file, or an undecodable one
// moved aside), or a failure with the file left where it is. Even a plain read can therefore
// rename a file.
ScanStore::Loaded ScanStore::load(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // No such file can exist; writing it reports the reason (ENAMETOOLONG, ENOTDIR).
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return {};
        return {{}, Failure{Failure::Kind::unreadable, path, errorText(errno)}};
    }
    std::optional<std::vector<ScanRecord>> records;
    // A regular file above the limit is not read at all; `records` stays empty and the file is
    // moved aside like one that does not decode.
    if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kMaxFileBytes) {
        // Asking for FastScanReader::padding bytes of spare capacity lets decodeInPlace append its
        // padding without copying the text.
        auto text = platform::Files::readReporting(
            path, kMaxFileBytes, platform::Files::Symlinks::follow, FastScanReader::padding);
        if (!text) return {{}, Failure{Failure::Kind::unreadable, path, errorText(text.error())}};
        records = ScanCoding::decodeInPlace(*text);
    }
    if (records) return {std::move(*records), std::nullopt};
    // Counting an undecodable file as empty would let the next save replace up to the limit
    // of scans with one; keep it for the user instead.
    if (!S_ISREG(info.st_mode)) {
        return {{}, Failure{Failure::Kind::unreadable, path, errorText(EISDIR)}};
    }
    auto movedTo = moveAside(path);
    if (!movedTo) return {{}, Failure{Failure::Kind::unreadable, path, errorText(errno)}};
    // Called while the public method that led here still holds lock_.
    if (onSetAside_) onSetAside_(SetAside{path, *movedTo});
    return {};
}

std::vector<fs::path> ScanStore::filesOf(std::string_view network) const {
    std::vector<fs::path> files{directory_ / HistoryFileName::reversible(network)};
    fs::path older = directory_ / HistoryFileName::lossy(network);
    if (older != files.front()) files.push_back(std::move(older));
    return files;
}

std::vector<fs::path> ScanStore::historyFiles() {
    std::vector<fs::path> files;
    std::error_code error;
    // A missing directory sets `error` and yields an empty list, so a store that was never written
    // to simply has no history.
    for (fs::directory_iterator it(directory_, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        // Exactly ".json": the atomic writer's temporaries and set-aside files end otherwise.
        if (path.extension() == ".json" && it->is_regular_file(error)) files.push_back(path);
    }
    // Directory order is arbitrary; sorting makes it predictable which copy of a duplicated scan
    // networks and find meet first.
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<ScanStore::Failure> ScanStore::store(const fs::path& path,
                                                   const std::vector<ScanRecord>& records) {
    // An empty list deletes the file instead of writing [], so a network without scans leaves no
    // history file. A file that is already gone counts as success.
    if (records.empty()) {
        if (::unlink(path.c_str()) != 0) {
            if (errno == ENOENT) return std::nullopt;
            return Failure{Failure::Kind::removing, path, errorText(errno)};
        }
        // Syncing the directory makes the removal itself durable; without it the file could
        // reappear after a crash.
        if (auto error = platform::syncDirectory(directory_)) {
            return Failure{Failure::Kind::removing, path, *error};
        }
        return std::nullopt;
    }
    // Encoding comes before any write, so a value that cannot be encoded leaves the existing file
    // as it was.
    auto text = ScanCoding::encode(records);
    if (!text) return Failure{Failure::Kind::encoding, path, {}};
    if (!platform::Files::ensurePrivateDirectory(directory_)) {
        return Failure{Failure::Kind::writing, directory_, errorText(errno)};
    }
    if (auto error = platform::writeFileAtomically(path, *text, 0600, 0700)) {
        return Failure{Failure::Kind::writing, path, *error};
    }
    return std::nullopt;
}

// The one path by which scans are added or removed: lock the files, load them, separate this
// network's scans from the others, apply `edit`, then write back. The callers hold lock_, and the
// file locks last from before the load until the return, so no other store using them can write in
// between.
std::optional<ScanStore::Failure> ScanStore::change(
    std::string_view network,
    const std::function<std::vector<ScanRecord>(std::vector<ScanRecord>)>& edit) {
    struct File {
        fs::path path;
        std::vector<ScanRecord> others;  // scans of other networks, kept as they are
        bool heldOurs = false;
    };
    // Exclusive locks on every file this change may rewrite, taken in path order so that two
    // stores never hold one each and wait for the other's.
    std::vector<fs::path> paths = filesOf(network);
    // A sorted copy, because `paths` must keep the network's own file at index 0 for the steps
    // below.
    std::vector<fs::path> ordered = paths;
    std::sort(ordered.begin(), ordered.end());
    if (!platform::Files::ensurePrivateDirectory(directory_)) {
        return Failure{Failure::Kind::writing, directory_, errorText(errno)};
    }
    std::vector<platform::FileLock> locks;
    for (const auto& path : ordered) {
        // The last argument lets the lock file be created, which is why the directory has to exist
        // before this loop.
        auto lock = platform::FileLock::acquire(lockFileOf(path),
                                                platform::FileLock::Mode::exclusive, true);
        if (!lock)
            return Failure{Failure::Kind::writing, lockFileOf(path), errorText(lock.error())};
        locks.push_back(std::move(lock.value()));
    }

    std::vector<File> files;
    std::vector<ScanRecord> ours;
    std::set<UUID> seen;
    for (const fs::path& path : paths) {
        Loaded loaded = load(path);
        // Going on with an unreadable file would rewrite it without the scans it still holds.
        if (loaded.failure) return loaded.failure;
        File file{path, {}, false};
        for (ScanRecord& record : loaded.records) {
            if (record.network != network) {
                file.others.push_back(std::move(record));
                continue;
            }
            // Set before the duplicate test, so an older file that holds nothing but duplicates of
            // ours is still cleaned up.
            file.heldOurs = true;
            // A copy left in the older file by an interrupted move counts once.
            if (seen.insert(record.id).second) ours.push_back(std::move(record));
        }
        files.push_back(std::move(file));
    }
    sortNewestFirst(ours);
    // `edit` gets a copy, leaving `ours` intact for the comparison below.
    std::vector<ScanRecord> edited = edit(ours);
    bool olderHeldOurs =
        std::any_of(files.begin() + 1, files.end(), [](const File& file) { return file.heldOurs; });
    // Deleting an unknown id thus writes nothing, unless scans still have to move out of the older
    // file.
    if (edited == ours && !olderHeldOurs) return std::nullopt;

    // Our own file first: should the older file's rewrite then fail, its copies are
    // duplicates that the next read counts once.
    for (std::size_t i = 0; i < files.size(); ++i) {
        File& file = files[i];
        if (i > 0 && !file.heldOurs) continue;
        // The older file keeps only the other networks' scans; if there are none, store removes
        // it.
        std::vector<ScanRecord> content = std::move(file.others);
        if (i == 0) content.insert(content.end(), edited.begin(), edited.end());
        // The edited scans were appended behind the others, so the mixed list needs sorting again.
        sortNewestFirst(content);
        if (auto failure = store(file.path, content)) return failure;
    }
    return std::nullopt;
}

std::vector<ScanRecord> ScanStore::history(std::string_view network) {
    std::lock_guard guard(lock_);
    auto locks = readLocks(filesOf(network));
    std::vector<ScanRecord> ours;
    std::set<UUID> seen;
    // A file that cannot be read contributes nothing and its failure is not reported. The
    // network's own file is read first, so its copy of a duplicate wins.
    for (const fs::path& path : filesOf(network)) {
        for (ScanRecord& record : load(path).records) {
            if (record.network == network && seen.insert(record.id).second) {
                ours.push_back(std::move(record));
            }
        }
    }
    sortNewestFirst(ours);
    return ours;
}

std::optional<ScanStore::Failure> ScanStore::save(const ScanRecord& record) {
    std::lock_guard guard(lock_);
    // Encoding problems are the caller's value, not a file's: report them before touching any.
    if (!ScanCoding::toJSON(record)) {
        return Failure{
            Failure::Kind::encoding, directory_ / HistoryFileName::reversible(record.network), {}};
    }
    return change(record.network, [&](std::vector<ScanRecord> records) {
        records.push_back(record);
        sortNewestFirst(records);
        // Sorting first puts the oldest scans at the end, where resize cuts them: with a limit of
        // 50, the 51st goes. That can be the new record itself if its date is older than all the
        // rest.
        if (records.size() > static_cast<std::size_t>(limit_)) records.resize(limit_);
        return records;
    });
}

std::optional<ScanStore::Failure> ScanStore::deleteScan(const UUID& id, std::string_view network) {
    std::lock_guard guard(lock_);
    return change(network, [&](std::vector<ScanRecord> records) {
        std::erase_if(records, [&](const ScanRecord& record) { return record.id == id; });
        return records;
    });
}

std::optional<ScanStore::Failure> ScanStore::removeNetwork(std::string_view network) {
    std::lock_guard guard(lock_);
    // Only this network's scans are dropped; those of others sharing a file are written back by
    // change.
    return change(network,
                  [](const std::vector<ScanRecord>&) { return std::vector<ScanRecord>{}; });
}

std::vector<NetworkSummary> ScanStore::networks() {
    std::lock_guard guard(lock_);
    std::map<std::string, NetworkSummary> summaries;
    std::map<std::string, std::set<UUID>> ids;
    for (const fs::path& path : historyFiles()) {
        // Released at the end of each pass, so only one file is locked at a time and the result is
        // no snapshot across files.
        auto locks = readLocks({path});
        for (const ScanRecord& record : load(path).records) {
            // A scan present in both the older and the newer file is counted once for its network.
            if (!ids[record.network].insert(record.id).second) continue;
            auto [entry, added] = summaries.try_emplace(
                record.network, NetworkSummary{record.network, 0, record.date});
            // New entries start at 0, so this line counts the first scan as well as later ones.
            entry->second.scanCount += 1;
            if (!added && record.date > entry->second.lastScan)
                entry->second.lastScan = record.date;
        }
    }
    std::vector<NetworkSummary> result;
    for (auto& [network, summary] : summaries) result.push_back(std::move(summary));
    // The map delivers networks in text order, and the stable sort keeps that order among equal
    // dates.
    std::stable_sort(
        result.begin(), result.end(),
        [](const NetworkSummary& a, const NetworkSummary& b) { return a.lastScan > b.lastScan; });
    return result;
}

std::optional<ScanRecord> ScanStore::find(const UUID& id) {
    std::lock_guard guard(lock_);
    for (const fs::path& path : historyFiles()) {
        auto locks = readLocks({path});
        // Searches every network's file and stops at the first match, so later files are neither
        // locked nor loaded.
        for (ScanRecord& record : load(path).records) {
            if (record.id == id) return std::move(record);
        }
    }
    return std::nullopt;
}

}  // namespace korvel
