// SPDX-License-Identifier: Apache-2.0
#include "platform/dnssd/ServiceBrowser.h"
#include "platform/dnssd/ServiceAdvertiser.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/services/AvahiDaemon.h"

#include <gtest/gtest.h>

#include <optional>

using namespace korvel::platform;
using korvel::test::AvahiDaemon;
using korvel::test::Inbox;
using namespace std::chrono_literals;

namespace {

// Checks that ServiceBrowser reports complete sets of resolved services. Real advertisers publish
// on the fixture's daemon, the browser's handler pushes each set into updates, and waitForNames
// reads them until one has exactly the wanted names. Intermediate sets are skipped, as their
// number depends on timing; a skipped set is gone, so waits must follow the order of events.
constexpr const char* kType = "_korvelagent._tcp";
constexpr auto kDeadline = std::chrono::milliseconds(60s);

using Results = std::vector<DiscoveredService>;

class ServiceBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = AvahiDaemon::unavailableReason()) GTEST_SKIP() << *why;
        daemon.emplace();
    }

    std::unique_ptr<ServiceBrowser> browse() {
        return std::make_unique<ServiceBrowser>(kType, browserQueue,
                                                [this](const Results& r) { updates.push(r); });
    }

    std::unique_ptr<ServiceAdvertiser> advertise(const std::string& name, std::uint16_t port) {
        return std::make_unique<ServiceAdvertiser>(name, kType, port, advertiserQueue,
                                                   [](const ServiceAdvertiser::State&) {});
    }

    // Skips reported sets until one whose names are `names`, in that order, arrives.
    std::optional<Results> waitForNames(const std::vector<std::string>& names) {
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto results = updates.pop(left);
            // No value means that the time ran out. That differs from a reported set without
            // services, which is a value and matches an empty names list.
            if (!results) break;
            std::vector<std::string> seen;
            for (const auto& service : *results) seen.push_back(service.name);
            if (seen == names) return results;
        }
        return std::nullopt;
    }

    std::optional<AvahiDaemon> daemon;
    SerialQueue browserQueue{"Test.Browser", korvel::test::sharedRuntime()};
    SerialQueue advertiserQueue{"Test.Advertiser", korvel::test::sharedRuntime()};
    Inbox<Results> updates;
};

TEST_F(ServiceBrowserTest, ReportsResolvedServicesSortedByNameAndAnEmptySetWhenTheyGo) {
    auto browser = browse();
    auto lower = advertise("a", 5134);
    auto upper = advertise("B", 5133);

    // Upper-case letters sort before lower-case ones.
    auto found = waitForNames({"B", "a"});
    ASSERT_TRUE(found);
    const DiscoveredService& b = (*found)[0];
    EXPECT_EQ(b.type, kType);
    EXPECT_EQ(b.domain, "local");
    EXPECT_EQ(b.interfaceIndex, 1) << "loopback";
    EXPECT_NE(b.host.find(".local"), std::string::npos) << b.host;
    EXPECT_EQ(b.port, 5133);
    EXPECT_EQ(b.addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ((*found)[1].port, 5134);

    // The services go one at a time, so the browser has to report the smaller set before the empty
    // one.
    upper.reset();
    ASSERT_TRUE(waitForNames({"a"}));
    lower.reset();
    EXPECT_TRUE(waitForNames({}));
}

TEST_F(ServiceBrowserTest, EmptiesWhenTheDaemonGoesAndFindsTheServiceAgainWhenItIsBack) {
    auto advertiser = advertise("Korvel Test Agent", 5133);
    auto browser = browse();
    ASSERT_TRUE(waitForNames({"Korvel Test Agent"}));

    daemon->stopAvahi();
    // The wait above consumed any empty set reported before the service was found, so this one
    // must come from the outage.
    ASSERT_TRUE(waitForNames({}));

    daemon->startAvahi();
    auto found = waitForNames({"Korvel Test Agent"});
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)[0].port, 5133);
}

}  // namespace
