// SPDX-License-Identifier: Apache-2.0
// The agent's TLS parameters against OpenSSL's command-line tools configured by hand the way the
// protocol prescribes: identity "tatrqn-jvafe", TLS_PSK_WITH_AES_128_GCM_SHA256, TLS 1.2.
#include "AgentKit/server/AgentTLS.h"
#include "platform/net/Connection.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace korvel;
using korvel::platform::ConnectionState;
using korvel::test::ConnectionRecorder;
using korvel::test::ListenerRecorder;
using korvel::test::Subprocess;

namespace {

struct AgentKeyFixture : ::testing::Test {
    std::vector<std::uint8_t> keyBytes = korvel::test::randomKey();
    std::array<std::uint8_t, 32> key = [this] {
        std::array<std::uint8_t, 32> k{};
        std::copy(keyBytes.begin(), keyBytes.end(), k.begin());
        return k;
    }();

    std::vector<std::string> with(std::vector<std::string> command) const {
        std::vector<std::string> psk = {
            "-psk",    korvel::test::hexText(keyBytes), "-psk_identity", "tatrqn-jvafe",
            "-cipher", "PSK-AES128-GCM-SHA256",         "-tls1_2"};
        command.insert(command.end(), psk.begin(), psk.end());
        return command;
    }
};

using AgentTLS = AgentKeyFixture;

TEST_F(AgentTLS, AgentListenerAndOpenSSLClientAgree) {
    ListenerRecorder listener(korvel::AgentTLS::parameters(key));
    auto port = listener.readyPort();
    ASSERT_NE(port, 0);
    Subprocess client(
        with({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-brief"}),
        {.input = true});
    auto accepted = listener.nextConnection();
    ASSERT_TRUE(accepted);
    ConnectionRecorder server(accepted, "Test.Server");
    server.start();
    ASSERT_TRUE(server.waitForState(ConnectionState::Kind::ready)) << client.output();
    client.write("{\"cmd\":\"hello\",\"id\":\"1\"}\n");
    ASSERT_TRUE(server.waitForReceived("{\"cmd\":\"hello\",\"id\":\"1\"}\n"));
    server.send("answer\n");
    ASSERT_TRUE(client.waitForOutput("answer\n")) << client.output();
    EXPECT_NE(client.output().find("Ciphersuite: PSK-AES128-GCM-SHA256"), std::string::npos);
}

TEST_F(AgentTLS, AgentClientAndOpenSSLServerAgree) {
    Subprocess server(
        with({"openssl", "s_server", "-naccept", "1", "-accept", "127.0.0.1:0", "-nocert"}),
        {.input = true});
    const std::string prefix = "ACCEPT 127.0.0.1:";
    ASSERT_TRUE(server.waitForOutput(prefix)) << server.output();
    auto at = server.output().find(prefix) + prefix.size();
    ASSERT_TRUE(server.waitForOutput("\n")) << server.output();
    auto port = static_cast<std::uint16_t>(std::stoi(server.output().substr(at)));

    ConnectionRecorder client(platform::Connection::create(
        platform::NetworkEndpoint::hostPort("127.0.0.1", port), korvel::AgentTLS::parameters(key),
        korvel::test::sharedRuntime()));
    client.start();
    ASSERT_TRUE(client.waitForState(ConnectionState::Kind::ready)) << server.output();
    client.send("request\n");
    ASSERT_TRUE(server.waitForOutput("request\n")) << server.output();
    server.write("event\n");
    EXPECT_TRUE(client.waitForReceived("event\n"));
}

}  // namespace
