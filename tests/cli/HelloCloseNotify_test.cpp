// SPDX-License-Identifier: Apache-2.0
// GCC 12 with the sanitizers at -O1 reports std::regex's std::function members as maybe
// uninitialized inside the standard headers; set before any include, where those locations are.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// `korvel hello` against a TLS-PSK server that no one here wrote (OpenSSL's s_server with the
// agent's key): the client ends its session with close_notify before it exits.
#include "AgentKit/pairing/AgentPairing.h"
#include "cli/KorvelRun.h"
#include "support/Subprocess.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace korvel {
namespace {

using test::Subprocess;

TEST(HelloCloseNotify, TheClientEndsItsTLSSessionWithCloseNotifyBeforeItExits) {
    auto code = AgentPairing::generate();
    auto key = AgentPairing::key(code);
    ASSERT_TRUE(key);
    // The race it guards against (the program gone before its close_notify left) lost about
    // every other run: a few runs make a regression show.
    for (int run = 0; run < 4; ++run) {
        Subprocess server(
            {"openssl", "s_server", "-naccept", "1", "-accept", "127.0.0.1:0", "-nocert", "-psk",
             test::hexText(std::vector<std::uint8_t>(key->begin(), key->end())), "-psk_identity",
             "tatrqn-jvafe", "-cipher", "PSK-AES128-GCM-SHA256", "-tls1_2"},
            {.input = true});
        const std::string prefix = "ACCEPT 127.0.0.1:";
        ASSERT_TRUE(server.waitForOutput(prefix)) << server.output();
        ASSERT_TRUE(server.waitForOutput("\n")) << server.output();
        auto at = server.output().find(prefix) + prefix.size();
        auto port = std::stoi(server.output().substr(at));

        Subprocess korvel({test::korvelProgram, "hello", "--agent",
                           "127.0.0.1:" + std::to_string(port), "--code", code});
        ASSERT_TRUE(server.waitForOutput(R"("cmd":"hello")")) << server.output();
        std::smatch id;
        auto output = server.output();
        ASSERT_TRUE(std::regex_search(output, id, std::regex(R"re("id":"([^"]+)")re")));
        server.write(R"({"event":"hello","id":")" + id[1].str() +
                     R"(","name":"s_server","system":"OpenSSL","version":1})" + "\n");
        EXPECT_EQ(korvel.waitForExit(std::chrono::seconds(20)), 0) << korvel.output();
        EXPECT_NE(korvel.output().find("s_server"), std::string::npos) << korvel.output();
        // s_server ends after its one connection; an end without close_notify is an error there.
        EXPECT_TRUE(server.waitForExit(std::chrono::seconds(10))) << server.output();
        EXPECT_EQ(server.output().find("unexpected eof"), std::string::npos) << server.output();
    }
}

}  // namespace
}  // namespace korvel
