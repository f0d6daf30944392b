// SPDX-License-Identifier: Apache-2.0
// The headless agent's output: its status lines are coalesced under load without losing the
// last change, and text from outside reaches stdout and the journal with its controls escaped.

#include "agent_app/headless/HeadlessReporter.h"

#include "agent_app/desktop/DesktopTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <sstream>

namespace korvel {
namespace {

using namespace std::chrono_literals;
using test::DesktopWorld;

AgentServer::Status running(int clients, std::optional<std::string> lastTarget = std::nullopt) {
    AgentServer::Status status;
    status.isRunning = true;
    status.port = 5033;
    status.clientCount = clients;
    status.lastTarget = std::move(lastTarget);
    return status;
}

// A clock the test moves and a timer whose work runs when the clock passes its time.
struct ManualPacing {
    StatusPacing::Clock::time_point now{};
    std::deque<std::pair<StatusPacing::Clock::time_point, std::function<void()>>> timers;

    StatusPacing pacing() {
        StatusPacing result;
        result.now = [this] { return now; };
        result.after = [this](StatusPacing::Clock::duration delay, std::function<void()> work) {
            timers.emplace_back(now + delay, std::move(work));
        };
        return result;
    }

    void advance(StatusPacing::Clock::duration by) {
        now += by;
        while (!timers.empty() && timers.front().first <= now) {
            auto work = std::move(timers.front().second);
            timers.pop_front();
            work();
        }
    }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::vector<std::string> statusLines(const std::string& text) {
    std::vector<std::string> result;
    for (const auto& line : lines(text)) {
        if (line.starts_with("Status: ") || line.starts_with("Letzte Anfrage: ")) {
            result.push_back(line);
        }
    }
    return result;
}

struct Reporting {
    DesktopWorld world;
    ManualPacing clock;
    std::ostringstream out;
    std::unique_ptr<AgentHost> host;
    std::unique_ptr<HeadlessReporter> reporter;

    explicit Reporting(const std::string& name = "Werkstatt") {
        world.name = name;
        host = std::make_unique<AgentHost>(world.environment());
        reporter = std::make_unique<HeadlessReporter>(
            *host, out, CodeVisibility::hidden, clock.pacing(),
            [](const AgentServer::Status& status) {
                return reachableAddresses(status,
                                          {{"eth0", IPv4Network(*IPv4::parse("10.0.0.7"), 8)}});
            });
        reporter->printStart({});
        world.report(running(0));
    }
};

// 8,000 connections in under a second, each changing the status twice, print a few lines, and
// the last line shows the state at the end of the burst, whether the interval ends or the
// reporter goes first.
TEST(HeadlessReporter, CoalescesABurstAndKeepsTheLastChange) {
    for (bool stopEarly : {false, true}) {
        SCOPED_TRACE(stopEarly ? "reporter destroyed inside the interval" : "interval ends");
        Reporting r;
        r.clock.advance(2s);
        auto before = statusLines(r.out.str()).size();
        for (int i = 0; i < 8000; ++i) {
            r.world.report(running(1, "10.0.0." + std::to_string(i % 250)));
            r.world.report(running(0, "10.0.0." + std::to_string(i % 250)));
            r.clock.advance(100us);
        }
        r.world.report(running(3, "example.org"));
        if (stopEarly) {
            r.reporter.reset();
        } else {
            r.clock.advance(1s);
        }
        auto after = statusLines(r.out.str());
        EXPECT_LE(after.size() - before, 6u) << r.out.str();
        ASSERT_GE(after.size(), 2u);
        EXPECT_EQ(after[after.size() - 2], "Status: 3 Gerät(e) verbunden");
        EXPECT_EQ(after.back(), "Letzte Anfrage: example.org");
    }
}

// Changes further apart than the interval are each printed at once.
TEST(HeadlessReporter, PrintsSlowChangesAtOnce) {
    Reporting r;
    r.clock.advance(1500ms);  // the change reported at the start is printed
    for (int clients : {1, 0, 2}) {
        r.clock.advance(1500ms);
        r.world.report(running(clients));
        auto shown = statusLines(r.out.str());
        EXPECT_EQ(shown.back(),
                  "Status: " + (clients ? std::to_string(clients) + " Gerät(e) verbunden"
                                        : std::string("bereit – wartet auf Korvel")));
    }
    EXPECT_TRUE(r.clock.timers.empty());
}

// A request's target, a computer name and a DNS-SD problem from outside each stay on their
// line, with no control character reaching stdout or the journal.
TEST(HeadlessReporter, EscapesControlsInTextFromOutside) {
    const std::string hostile = "evil\x1b]0;pwned\x07\x1b[2J\x1b[31mRED\r\nStatus: aus";
    const std::string shown = "evil\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mRED\\x0d\\x0aStatus: aus";
    const std::string markup = "<h1 style=\"color:red\">Neuer Code nötig: AAAA-BBBB-CCCC</h1>";

    Reporting r(hostile);
    r.clock.advance(2s);
    r.world.report(running(1, hostile));
    r.clock.advance(2s);
    r.world.report(running(1, markup));
    r.clock.advance(2s);
    const std::string huge(64 * 1024, 'A');
    r.world.report(running(1, huge + "\r\nStatus: aus"));
    r.clock.advance(2s);
    r.reporter->advertisementChanged({.isAdvertised = false, .problem = hostile});

    auto output = lines(r.out.str());
    auto has = [&](const std::string& line) {
        return std::find(output.begin(), output.end(), line) != output.end();
    };
    EXPECT_TRUE(has("Name im Netz: " + shown)) << r.out.str();
    EXPECT_TRUE(has("Letzte Anfrage: " + shown)) << r.out.str();
    EXPECT_TRUE(has("Letzte Anfrage: " + markup)) << r.out.str();
    EXPECT_TRUE(has("Letzte Anfrage: " + huge + "\\x0d\\x0aStatus: aus"));
    EXPECT_TRUE(has("DNS-SD: nicht angekündigt – " + shown +
                    "; Clients erreichen den Agent nur über eine eingegebene Adresse."))
        << r.out.str();
    EXPECT_FALSE(has("Status: aus"));
    for (unsigned char c : r.out.str()) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << static_cast<int>(c);
    }
}

}  // namespace
}  // namespace korvel
