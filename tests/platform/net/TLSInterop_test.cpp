// SPDX-License-Identifier: Apache-2.0
// Our TLS-PSK ends against OpenSSL's own command-line client and server, a peer written by
// someone else.
#include "platform/net/Connection.h"
#include "platform/net/Listener.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>

using namespace korvel::platform;
using korvel::test::ConnectionRecorder;
using korvel::test::hexText;
using korvel::test::ListenerRecorder;
using korvel::test::randomKey;
using korvel::test::Subprocess;
using korvel::test::testTLSParameters;

namespace {

// Starts the openssl command-line tool as a child process and has it exchange lines over loopback
// with our listener or our client, both sides using one random pre-shared key. The listening end
// has to be up first: our port is awaited before s_client is launched, and s_server's port is read
// from its output before our client connects. The identity agrees on both sides except in the
// rejection test.
const std::string kIdentity = "interop-identity";

std::vector<std::string> pskArguments(const std::vector<std::uint8_t>& key,
                                      const std::string& identity) {
    // The tool takes the key as hex digits. Fixing the suite and TLS 1.2 leaves nothing else to
    // negotiate, so the session summary can be compared with exact text.
    return {"-psk",   hexText(key), "-psk_identity", identity, "-cipher", "PSK-AES128-GCM-SHA256",
            "-tls1_2"};
}

// Takes the first list by value, so the caller's role-specific arguments can be extended and
// returned without touching the shared ones.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TLSInterop, OurListenerServesOpenSSLClient) {
    auto key = randomKey();
    ListenerRecorder listener(testTLSParameters(key, kIdentity));
    auto port = listener.readyPort();
    ASSERT_NE(port, 0);

    // -brief prints the short session summary searched below. The input pipe lets the test feed
    // lines and later signal the end of input.
    Subprocess client(
        concat({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-brief"},
               pskArguments(key, kIdentity)),
        {.input = true});
    auto accepted = listener.nextConnection();
    ASSERT_TRUE(accepted);
    ConnectionRecorder server(accepted, "Test.Server");
    server.start();
    ASSERT_TRUE(server.waitForState(ConnectionState::Kind::ready)) << client.output();

    client.write("line from openssl\n");
    ASSERT_TRUE(server.waitForReceived("line from openssl\n"));
    server.send("line from us\n");
    ASSERT_TRUE(client.waitForOutput("line from us\n")) << client.output();
    // The suite and version are taken from the client's own report, so they do not rest on what
    // our side believes it negotiated.
    EXPECT_NE(client.output().find("Ciphersuite: PSK-AES128-GCM-SHA256"), std::string::npos);
    EXPECT_NE(client.output().find("Protocol version: TLSv1.2"), std::string::npos);

    // The client closes on the end of its input; we see the end of the stream.
    client.closeInput();
    ASSERT_TRUE(server.waitForReceiveEnd());
    EXPECT_TRUE(server.peerFinished());
    EXPECT_TRUE(client.waitForExit());
}

TEST(TLSInterop, OurListenerRejectsAnOpenSSLClientWithAnotherIdentity) {
    auto key = randomKey();
    ListenerRecorder listener(testTLSParameters(key, kIdentity));
    auto port = listener.readyPort();
    ASSERT_NE(port, 0);

    // The key is the right one and only the identity differs, so the refusal comes from the
    // identity and not from a key mismatch.
    Subprocess client(
        concat({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-brief"},
               pskArguments(key, "intruder")),
        {.input = true});
    auto accepted = listener.nextConnection();
    ASSERT_TRUE(accepted);
    ConnectionRecorder server(accepted, "Test.Server");
    server.start();
    auto failed = server.waitForState(ConnectionState::Kind::failed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error->kind, NetworkError::Kind::tls) << failed->error->description;
    auto status = client.waitForExit();
    // An empty status means the client did not exit in time, so this must hold before the value is
    // read.
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    // This is OpenSSL's wording for the TLS alert of that name, so our end has to send the alert
    // before it closes, not merely drop the socket.
    EXPECT_NE(client.output().find("unknown psk identity"), std::string::npos) << client.output();
}

TEST(TLSInterop, OurClientTalksToOpenSSLServer) {
    auto key = randomKey();
    // Port 0: the server picks a free port and names it in its ACCEPT line.
    Subprocess server(
        concat({"openssl", "s_server", "-naccept", "1", "-accept", "127.0.0.1:0", "-nocert"},
               pskArguments(key, kIdentity)),
        {.input = true});
    const std::string prefix = "ACCEPT 127.0.0.1:";
    ASSERT_TRUE(server.waitForOutput(prefix)) << server.output();
    auto at = server.output().find(prefix) + prefix.size();
    ASSERT_TRUE(server.waitForOutput("\n")) << server.output();
    auto port = static_cast<std::uint16_t>(std::stoi(server.output().substr(at)));
    ASSERT_NE(port, 0);

    ConnectionRecorder client(Connection::create(NetworkEndpoint::hostPort("127.0.0.1", port),
                                                 testTLSParameters(key, kIdentity),
                                                 korvel::test::sharedRuntime()));
    client.start();
    ASSERT_TRUE(client.waitForState(ConnectionState::Kind::ready)) << server.output();
    client.send("line from us\n");
    ASSERT_TRUE(server.waitForOutput("line from us\n")) << server.output();
    // s_server treats some leading letters as commands, such as Q to quit, so a line typed into it
    // must not begin with one of them.
    server.write("line from openssl\n");
    ASSERT_TRUE(client.waitForReceived("line from openssl\n"));

    // Ends the server's only connection, which is what lets it exit below.
    client.connection().cancel();
    ASSERT_TRUE(client.waitForState(ConnectionState::Kind::cancelled));
    // -naccept 1: the server ends after its one connection.
    EXPECT_TRUE(server.waitForExit()) << server.output();
}

}  // namespace
