// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/mtu/PathMTUDiscovery.h"

#include "support/Await.h"
#include "support/ProbeTesting.h"
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// The search against a scripted path: sizes up to `pathMTU` pass, larger ones draw a report of
// `reported` (or silence), and the target may not answer at all.

namespace korvel {
namespace {

using Event = PathMTUDiscovery::Event;
using Step = Event::Step;

// The path and the target in one object: the search's probes reach it by pointer through `search`,
// so it has to outlive each probe. Tests set the fields before the search and read `requests` once
// it has returned.
struct ScriptedPath {
    int pathMTU = 1500;
    std::optional<int> reported;  // next-hop MTU in "too big"; none: the router drops silently
    // False turns an oversized probe into a time-out. True with an empty `reported` gives a TooBig
    // that carries no MTU.
    bool reportsAtAll = true;
    bool answersPing = true;
    // Header bytes added to the payload before comparing with `pathMTU`: 20 for IPv4 plus 8 for
    // ICMP. The IPv6 tests set 48, which is 40 plus 8.
    int overhead = 28;
    // Held for the whole of `answer`. The tests read `requests` without it, after the search has
    // ended.
    std::mutex mutex;
    std::vector<ProbeRequest> requests;

    ProbeOutcome answer(const ProbeRequest& request) {
        std::lock_guard lock(mutex);
        // Recorded before any early return, so probes that time out are in the list too.
        requests.push_back(request);
        if (!answersPing) return ProbeOutcome::Timeout{};
        int size = request.payloadSize + overhead;
        // Without don't-fragment a packet of any size passes, so the opening ping gets through
        // even a narrow path. With it, a payload of 1472 makes 1500 bytes, which passes at a path
        // MTU of 1500 and fails at 1492.
        if (!request.dontFragment || size <= pathMTU) {
            return ProbeOutcome::EchoReply{request.target, 1, 64};
        }
        if (!reportsAtAll) return ProbeOutcome::Timeout{};
        return ProbeOutcome::TooBig{probeAddress("198.18.1.1"), reported, 1};
    }
};

// Takes the request by value because the coroutine starts when it is awaited, and by then a
// referenced argument could be gone.
asio::awaitable<ProbeOutcome> scripted(ScriptedPath* path, ProbeRequest request) {
    co_return path->answer(request);
}

// Owns the stream and drains it to its end; an exception from `next` passes on to whoever awaits
// this.
asio::awaitable<std::vector<Event>> collect(platform::EventStream<Event> stream) {
    std::vector<Event> events;
    while (auto event = co_await stream.next()) events.push_back(*event);
    co_return events;
}

std::vector<Event> search(ScriptedPath& path, const std::string& target, int maximum) {
    // A plain lambda that hands its captured pointer to `scripted`. Were the lambda itself a
    // coroutine, its frame would depend on the lambda object staying alive.
    ProbeFunction probe = [&path](const ProbeRequest& request) { return scripted(&path, request); };
    return test::runAwaitable(collect(PathMTUDiscovery::run(korvel::test::sharedRuntime(),
                                                            probeAddress(target), probe, maximum)));
}

// One event per tested size, even where a time-out makes the search send that size twice.
std::vector<Event> steps(const std::vector<std::pair<int, bool>>& sizes) {
    std::vector<Event> events;
    for (auto [size, fits] : sizes) events.push_back(Event{Step{size, fits}});
    return events;
}

std::vector<Event> concat(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expected first in each search whose target answers the opening ping.
const Event reachable{Event::Reachable{}};

// The maximum goes first, so an open path is settled by one test. If it fails, the floor of 576
// follows, then halving between the largest size that passed and the smallest ruled out.
TEST(PathMTUDiscovery, SearchesInTheOrderOfMaximumFloorAndBisection) {
    struct Case {
        const char* name;
        int pathMTU;
        std::optional<int> reported;
        bool reports;
        std::vector<Event> expected;
    };
    // Silent routers: 576 passed and 1500 failed, so next is (576 + 1500) / 2 = 1038, and so on
    // until 1492 passes and 1493 fails. A report of 1492 rules out 1493 and up, so the first
    // middle is (576 + 1493) / 2 = 1034, rounded down, and 1492 itself is still tested. The bogus
    // report of 100 leaves nothing to try above 576, so the result is 576 although the path
    // carries 1400.
    std::vector<Case> cases{
        {"open path",
         1500,
         {},
         true,
         {reachable, Event{Step{1500, true}}, Event{Event::Result{1500, 28}}}},
        {"silent routers",
         1492,
         {},
         false,
         concat(concat({reachable}, steps({{1500, false},
                                           {576, true},
                                           {1038, true},
                                           {1269, true},
                                           {1384, true},
                                           {1442, true},
                                           {1471, true},
                                           {1485, true},
                                           {1492, true},
                                           {1496, false},
                                           {1494, false},
                                           {1493, false}})),
                {Event{Event::Result{1492, 28}}})},
        {"reported MTU", 1492, 1492, true,
         concat(concat({reachable}, steps({{1500, false},
                                           {576, true},
                                           {1034, true},
                                           {1263, true},
                                           {1378, true},
                                           {1435, true},
                                           {1464, true},
                                           {1478, true},
                                           {1485, true},
                                           {1489, true},
                                           {1491, true},
                                           {1492, true}})),
                {Event{Event::Result{1492, 28}}})},
        // A bogus report below what already passed cannot push the search under it.
        {"bogus report", 1400, 100, true,
         concat(concat({reachable}, steps({{1500, false}, {576, true}})),
                {Event{Event::Result{576, 28}}})},
    };
    for (const auto& c : cases) {
        ScriptedPath path;
        path.pathMTU = c.pathMTU;
        path.reported = c.reported;
        path.reportsAtAll = c.reports;
        // Compares the whole event list, so an extra, missing or reordered step fails the case.
        EXPECT_EQ(search(path, "198.18.2.2", 1500), c.expected) << c.name;
    }
}

TEST(PathMTUDiscovery, ProbesCarryDontFragmentAndTheFamilysOverhead) {
    ScriptedPath path;
    path.overhead = 48;
    // Equal to the IPv6 minimum MTU, so the floor test just passes and every larger size fails.
    path.pathMTU = 1280;
    path.reportsAtAll = false;
    auto events = search(path, "2001:2::2", 1500);
    EXPECT_EQ(events.back(), (Event{Event::Result{1280, 48}}));
    // Stops here if requests are missing, since the indexes below would read past the end.
    ASSERT_GE(path.requests.size(), 3u);
    // The opening ping asks whether the target answers at all, so it is small and may be
    // fragmented.
    EXPECT_EQ(path.requests[0].payloadSize, 56);
    EXPECT_FALSE(path.requests[0].dontFragment);
    EXPECT_EQ(path.requests[0].timeout, 2);
    // The 1500 test: twice (a time-out is tried again), with payload 1500 − 48.
    EXPECT_EQ(path.requests[1].payloadSize, 1452);
    EXPECT_TRUE(path.requests[1].dontFragment);
    EXPECT_EQ(path.requests[1].timeout, 1.2);
    EXPECT_EQ(path.requests[2], path.requests[1]);
}

TEST(PathMTUDiscovery, FailsWithTheTextsOfItsTwoDeadEnds) {
    // Without an answer to the opening ping the search ends at once: no Reachable event and no
    // size step.
    ScriptedPath silentTarget;
    silentTarget.answersPing = false;
    EXPECT_EQ(search(silentTarget, "198.18.2.2", 1500),
              std::vector<Event>{Event{Event::Failed{"Das Ziel antwortet nicht auf Ping."}}});

    ScriptedPath narrow;
    narrow.overhead = 48;
    // Below the IPv6 floor of 1280, so the search gives up after that step instead of trying
    // smaller sizes.
    narrow.pathMTU = 1000;
    narrow.reportsAtAll = false;
    EXPECT_EQ(search(narrow, "2001:2::2", 1500),
              concat(concat({reachable}, steps({{1500, false}, {1280, false}})),
                     {Event{Event::Failed{"Schon 1280 Byte mit Don't-Fragment kommen nicht durch – "
                                          "Pfad-MTU kleiner oder ICMP gefiltert."}}}));
}

// The result never exceeds the caller's maximum, even below the protocol floor.
TEST(PathMTUDiscovery, AMaximumBelowTheFloorIsTheResultOrAFailure) {
    // The default path of 1500 would carry 576, yet the search stays at the caller's 500 and needs
    // a single step.
    ScriptedPath wide;
    EXPECT_EQ(
        search(wide, "198.18.2.2", 500),
        (std::vector<Event>{reachable, Event{Step{500, true}}, Event{Event::Result{500, 28}}}));

    ScriptedPath narrow;
    // The failure text names 500, the size that was tried, and not the protocol floor.
    narrow.pathMTU = 400;
    EXPECT_EQ(search(narrow, "198.18.2.2", 500),
              (std::vector<Event>{reachable, Event{Step{500, false}},
                                  Event{Event::Failed{"Schon 500 Byte mit Don't-Fragment kommen "
                                                      "nicht durch – Pfad-MTU kleiner oder ICMP "
                                                      "gefiltert."}}}));
}

// A probe that breaks (a fault, not a lost answer) ends the search's stream with its exception.
TEST(PathMTUDiscovery, AProbeThatThrowsEndsTheStreamWithItsException) {
    ProbeFunction breaking = [](const ProbeRequest&) -> asio::awaitable<ProbeOutcome> {
        throw std::logic_error("probe broke");
        // Makes the lambda a coroutine, though control does not get here: the exception then comes
        // out when the probe is awaited, not when it is called.
        co_return ProbeOutcome::Timeout{};
    };
    // Capturing starts before the run, because the probe may break as soon as the stream exists.
    testing::internal::CaptureStderr();
    auto stream = PathMTUDiscovery::run(korvel::test::sharedRuntime(), probeAddress("127.0.0.1"),
                                        breaking, 1500);
    auto thrown = [](platform::EventStream<Event> stream) -> asio::awaitable<std::string> {
        try {
            while (co_await stream.next()) {
            }
        } catch (const std::logic_error& error) {
            co_return error.what();
        }
        // Gives a readable mismatch if the stream ends normally.
        co_return "ended without the exception";
    };
    EXPECT_EQ(test::runAwaitable(thrown(std::move(stream))), "probe broke");
    // The exception is also written to the error output, besides reaching the consumer.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("probe broke"), std::string::npos);
}

}  // namespace
}  // namespace korvel
