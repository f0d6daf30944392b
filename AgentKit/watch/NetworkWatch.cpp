// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/NetworkWatch.h"

#include "AgentKit/watch/LANScanRecord.h"
#include "ProbeKit/addressing/ReverseDNS.h"
#include "ProbeKit/icmp/ICMPProber.h"
#include "ProbeKit/interfaces/LocalNetwork.h"
#include "ProbeKit/interfaces/OwnHardwareAddresses.h"
#include "ProbeKit/survey/IPv6Survey.h"
#include "ProbeKit/survey/LANSurvey.h"
#include "platform/runtime/Blocking.h"
#include "platform/storage/XdgPaths.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdlib>
#include <optional>

namespace korvel {
namespace {

// Reverse lookups in flight at once: each waits on the resolver, mostly for nothing.
constexpr int parallelLookups = 32;

}  // namespace

// STATE_DIRECTORY counts only when it starts with a slash, so an unset, empty or relative value
// falls through to the XDG data directory. "/var/lib/a:/var/lib/b" gives /var/lib/a/ScanHistory.
std::filesystem::path NetworkWatch::defaultHistoryDirectory() {
    // systemd's StateDirectory= may name several, separated by colons; the first is ours.
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state == '/') {
        std::string first(state);
        // Without a colon find() returns npos, and substr then keeps the whole value.
        first = first.substr(0, first.find(':'));
        return std::filesystem::path(first) / "ScanHistory";
    }
    return platform::xdgDataHome() / "korvel-agent" / "ScanHistory";
}

NetworkWatch::NetworkWatch(platform::Runtime& runtime, WatchPlan plan,
                           std::filesystem::path historyDirectory, Hooks hooks,
                           LANScanRecord::Lookup names)
    : runtime_(runtime),
      plan_(std::move(plan)),
      store_(std::make_unique<ScanStore>(std::move(historyDirectory), ScanStore::kDefaultLimit,
                                         ScanStore::SetAsideObserver())),
      names_(std::move(names)),
      hooks_(std::move(hooks)) {
    // Calling an empty std::function would throw, so a missing lookup is replaced before the first
    // round can use it. The default blocks its thread while it resolves, which is why the names
    // are looked up on a pool and not on the strand.
    if (!names_) {
        names_ = [](std::uint32_t ip) {
            return ReverseDNS::lookupBlocking(ProbeAddress::fromIPv4(IPv4(ip)));
        };
    }
}

NetworkWatch::~NetworkWatch() {
    stop();
}

// The object must already be owned by a shared_ptr, or shared_from_this throws. The task's closure
// keeps that reference, so the watch stays alive as long as its loop runs, even when the owner
// lets go of it first.
void NetworkWatch::start() {
    auto self = shared_from_this();
    task_ = platform::spawnTask(runtime_,
                                [self](platform::TaskHandle task) { return self->loop(task); });
}

// Taking the lock waits for a hook that is running at the moment; once stopped_ is set, report()
// drops everything that follows. The same mutex is held while hooks run and is not recursive, so a
// hook must not call stop() itself.
void NetworkWatch::stop() {
    task_.cancel();
    std::lock_guard lock(hooksLock_);
    stopped_ = true;
}

// The call runs synchronously under the lock, which lets callers capture their locals by
// reference.
void NetworkWatch::report(const std::function<void(Hooks&)>& call) {
    std::lock_guard lock(hooksLock_);
    if (!stopped_) call(hooks_);
}

asio::awaitable<void> NetworkWatch::loop(platform::TaskHandle task) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // Taken anew in each pass, so lost time is not made up. With an interval of 10 s, a round
        // of 4 s is followed by a wait of 6 s; after one of 13 s the expiry already lies in the
        // past, and the following round is timed from its own start.
        auto began = std::chrono::steady_clock::now();
        co_await round(task);
        if (task.isCancelled()) co_return;
        // From the start of the round: a round longer than the interval starts the next at once.
        timer.expires_at(began + plan_.every);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<void> NetworkWatch::round(const platform::TaskHandle& task) {
    for (const IPv4Network& network : plan_.networks) {
        if (task.isCancelled()) co_return;
        co_await watchOne(network, task);
    }
}

asio::awaitable<void> NetworkWatch::watchOne(const IPv4Network& network,
                                             const platform::TaskHandle& task) {
    // Filled step by step and handed to onRound only at the end, so a cancelled round reports no
    // summary.
    Round summary;
    summary.network = network.description();
    summary.started = std::chrono::system_clock::now();
    auto began = std::chrono::steady_clock::now();

    // The iterator is used again after several suspensions. That holds because std::map keeps
    // iterators valid when other entries are inserted, and because rounds do not overlap.
    auto tracker = trackers_.find(summary.network);
    if (tracker == trackers_.end()) {
        tracker = trackers_.emplace(summary.network, ChangeTracker(plan_.missingRounds)).first;
        // The newest stored scan is the previous round of a watch that ran before.
        ScanStore* store = store_.get();
        // The closure runs on a worker thread and owns its copy of the text. The store is passed
        // as a plain pointer, so this object has to outlive the call; for the loop, its shared
        // reference sees to that.
        std::string text = summary.network;
        auto readHistory = [store, text] { return store->history(text); };
        std::vector<ScanRecord> stored =
            co_await platform::runBlocking(runtime_.workers(), readHistory);
        if (!stored.empty()) tracker->second.start(stored.front());
    }

    // Without an ICMP socket the table is read as it is, nobody answered: a poorer round, but
    // devices that talk to this machine are still seen.
    auto opened = ICMPProber::open(runtime_, ProbeAddress::Family::v4);
    // A null prober is passed on to the survey on purpose; it marks the round as not surveyed but
    // does not end it.
    std::shared_ptr<ICMPProber> prober = opened ? opened.value() : nullptr;
    summary.surveyed = prober != nullptr;
    if (!prober) {
        report([&](Hooks& hooks) {
            if (hooks.onProblem) {
                hooks.onProblem("Kein ICMP-Socket: " + summary.network +
                                " wird nur aus der Nachbartabelle gelesen.");
            }
        });
    }
    LANSurvey::ProgressHandler noProgress;
    std::optional<LANSurvey::Result> surveyed =
        co_await LANSurvey::survey(runtime_, network, prober, task, noProgress);
    // Leaving here skips both saving and comparing. A half-finished scan would otherwise make
    // devices that were not reached yet look missing.
    if (!surveyed) co_return;  // cancelled
    ScanRecord record = LANScanRecord::fromSurvey(network, *surveyed, OwnHardwareAddresses::read());

    // The devices' IPv6 addresses, from the IPv6 neighbours of the links the network is on.
    if (auto allLinks = IPv6Survey::links(std::nullopt)) {
        const auto links = LANScanRecord::linksOf(network, LocalNetwork::interfaces(), *allLinks);
        // A network without matching links keeps its IPv4 record and goes on to the names.
        if (!links.empty()) {
            const double wait = IPv6Survey::replyWait;
            std::optional<std::vector<IPv6Neighbour>> neighbours =
                co_await IPv6Survey::survey(runtime_, links, task, wait);
            // The IPv4 part is dropped too, so a record is stored either with all its steps done
            // or not at all.
            if (!neighbours) co_return;  // cancelled
            LANScanRecord::addIPv6(record, LANScanRecord::sightings(*neighbours));
        }
    }
    // Names, so that a renamed device is reported (on the lookup pool, 32 at a time).
    co_await LANScanRecord::addNames(runtime_, record, names_, parallelLookups);
    // addNames hands back no result to test, so the task itself is asked before anything is
    // written.
    if (task.isCancelled()) co_return;

    ScanStore* store = store_.get();
    // A pointer avoids copying the record. It lives in this coroutine's frame, which stays
    // suspended until the worker has finished saving.
    const ScanRecord* saving = &record;
    auto save = [store, saving] { return store->save(*saving); };
    std::optional<ScanStore::Failure> failure =
        co_await platform::runBlocking(runtime_.workers(), save);
    summary.saved = !failure;
    // A failed save is reported but does not end the round: the tracker compares in memory, so
    // changes are still found and delivered.
    if (failure) {
        report([&](Hooks& hooks) {
            if (hooks.onProblem) hooks.onProblem(failure->description());
        });
    }

    const std::vector<WatchChange> changes = tracker->second.observe(record);
    // Read after observe(), so that the count already reflects this round.
    summary.present = tracker->second.knownCount();
    summary.changes = changes.size();
    for (const ScanHost& host : record.hosts) {
        summary.devices.push_back(host.mac ? *host.mac : IPv4(host.ip).description());
    }
    summary.duration = std::chrono::steady_clock::now() - began;
    // All hooks of the round run under one lock, the changes first and the summary last. stop()
    // therefore takes effect before or after the whole group, not between two changes.
    report([&](Hooks& hooks) {
        for (const WatchChange& change : changes) {
            if (hooks.onChange) hooks.onChange(change);
        }
        if (hooks.onRound) hooks.onRound(summary);
    });
}

}  // namespace korvel
