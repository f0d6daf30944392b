// SPDX-License-Identifier: Apache-2.0
// The metrics page served over loopback, fetched with curl as a scraper would.
#include "platform/http/MetricsServer.h"

#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using korvel::platform::MetricsServer;

// Checks the parsing of listen addresses against a table, then fetches the page with curl from a
// server on a free loopback port. The render callback counts its calls and writes the count into
// the page, so the body shows which render produced it and the counter reveals whether other
// requests caused one.
TEST(MetricsServer, ReadsListenAddressesWithAPort) {
    struct Case {
        std::string text;
        std::optional<MetricsServer::Address> address;
    };
    // IPv6 needs brackets because "::1:9433" is itself a valid IPv6 address. Port 0 is accepted,
    // while 65536 is one more than 16 bits can hold.
    const Case cases[] = {
        {"127.0.0.1:9433", MetricsServer::Address{"127.0.0.1", 9433}},
        {"0.0.0.0:9433", MetricsServer::Address{"0.0.0.0", 9433}},
        {"[::1]:9433", MetricsServer::Address{"::1", 9433}},
        {"[::]:0", MetricsServer::Address{"::", 0}},
        {"::1:9433", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:-1", std::nullopt},
        {"localhost:9433", std::nullopt},
        {"[127.0.0.1]:9433", std::nullopt},
        {":9433", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        auto parsed = MetricsServer::parseAddress(test.text);
        ASSERT_EQ(parsed.hasValue(), test.address.has_value()) << (parsed ? "" : parsed.error());
        if (parsed) {
            EXPECT_EQ(*parsed, *test.address);
        }
    }
}

TEST(MetricsServer, ServesTheRenderedTextOnMetricsOnly) {
    // The callback holds a reference to this counter, so it is declared before the server and
    // outlives it.
    std::atomic<int> renders{0};
    auto started = MetricsServer::start({"127.0.0.1", 0}, [&renders] {
        return "korvel_agent_clients " + std::to_string(++renders) + "\n";
    });
    ASSERT_TRUE(started.hasValue()) << started.error();
    auto& server = *started;
    std::string base = "http://127.0.0.1:" + std::to_string(server->port());

    // With "-D -" curl writes the headers to standard output ahead of the body, so the blank line
    // in the last check pins the start of the body.
    auto page =
        korvel::test::runProgram({"curl", "-sS", "--max-time", "10", "-D", "-", base + "/metrics"});
    EXPECT_EQ(page.exitCode, 0) << page.output;
    EXPECT_NE(page.output.find("HTTP/1.1 200"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"),
              std::string::npos)
        << page.output;
    EXPECT_NE(page.output.find("\r\n\r\nkorvel_agent_clients 1\n"), std::string::npos)
        << page.output;

    for (const std::vector<std::string>& other :
         {std::vector<std::string>{base + "/"},
          {base + "/metrics/../admin"},
          {"-X", "POST", "--data", "x", base + "/metrics"}}) {
        // The body is discarded and only the status code printed; curl prints 000 when it got no
        // HTTP response. By default it also shortens "/metrics/../admin" to "/admin" before
        // sending.
        std::vector<std::string> argv{"curl", "-s",        "--max-time", "10",
                                      "-o",   "/dev/null", "-w",         "%{http_code}"};
        argv.insert(argv.end(), other.begin(), other.end());
        auto answer = korvel::test::runProgram(argv);
        EXPECT_NE(answer.output, "200") << other.back();
        EXPECT_NE(answer.output, "000") << "no answer at all: " << other.back();
    }
    EXPECT_EQ(renders.load(), 1) << "only GET /metrics renders";

    // The port is taken while the server lives.
    auto second = MetricsServer::start({"127.0.0.1", server->port()}, [] { return ""; });
    ASSERT_FALSE(second.hasValue());
    EXPECT_NE(second.error().find("127.0.0.1:" + std::to_string(server->port())),
              std::string::npos);
}

}  // namespace
