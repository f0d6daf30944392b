// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/registry/AgentRequests.h"
#include "AgentKit/server/AgentServer.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/Wait.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The agent and a client in a lab LAN, for tests only (GoogleTest assertions).
namespace korvel::test {

// The agent's server as the agent runs it (without DNS-SD) with the owner's toolkit switch on,
// keyed by a fresh pairing code.
struct LabAgent {
    LabAgent() {
        // Status reports may come after this object is gone (the one of stop()).
        server = AgentServer::create(sharedRuntime(), "Lab Agent", code,
                                     {.requests = agentRequests(sharedRuntime()),
                                      .toolkit = std::make_shared<const ToolkitSwitch>(true),
                                      .preferredPort = 0,
                                      .advertise = false},
                                     [port = port](const AgentServer::Status& status) {
                                         if (status.port) *port = *status.port;
                                     });
        server->start();
    }
    ~LabAgent() { server->stop(); }

    std::string code = AgentPairing::generate();
    std::shared_ptr<std::atomic<std::uint16_t>> port =
        std::make_shared<std::atomic<std::uint16_t>>(0);
    std::shared_ptr<AgentServer> server;
};

// A client on another host of the LAN (`agentAddress`: IPv4, or IPv6 in brackets): OpenSSL's
// s_client in that host's namespace, with the key derived from the same code, speaking the protocol
// line by line.
class LabClient {
  public:
    LabClient(const std::string& host, const std::string& agentAddress, const std::string& code,
              std::uint16_t port)
        : process_({"ip", "netns", "exec", host, "openssl", "s_client", "-quiet", "-connect",
                    agentAddress + ":" + std::to_string(port), "-tls1_2", "-cipher",
                    "PSK-AES128-GCM-SHA256", "-psk_identity", std::string(AgentPairing::identity),
                    "-psk", keyText(code)},
                   {.input = true}) {}

    // Sends `request` without waiting for anything.
    void send(const AgentRequest& request) { process_.write(*AgentCoding::encodeLine(request)); }

    // Sends `request` and returns its events once the last one (done or error) has arrived.
    std::vector<AgentEvent> ask(const AgentRequest& request) {
        send(request);
        return awaitEnd(request.id);
    }

    // The events of request `id` once the last one (done or error) has arrived.
    std::vector<AgentEvent> awaitEnd(const std::string& id) {
        std::vector<AgentEvent> events;
        bool ended = waitUntil(
            [&] {
                // Reads on until the done line, or for a moment when an error ends the run.
                process_.waitForOutput(R"({"event":"done","id":")" + id + "\"}",
                                       std::chrono::milliseconds(200));
                events = eventsOf(id);
                return !events.empty() && (events.back().event == AgentEvent::Kind::done ||
                                           events.back().event == AgentEvent::Kind::error);
            },
            std::chrono::seconds(120));
        EXPECT_TRUE(ended) << process_.output().substr(0, 2000);
        return events;
    }

    // The events of request `id` among those read so far.
    std::vector<AgentEvent> eventsOf(const std::string& id) {
        std::vector<AgentEvent> events;
        std::istringstream lines(process_.output());
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line.front() != '{') continue;
            auto event = AgentCoding::decode<AgentEvent>(line);
            if (event && event->id == id) events.push_back(std::move(*event));
        }
        return events;
    }

  private:
    static std::string keyText(const std::string& code) {
        auto key = *AgentPairing::key(code);
        return hexText({key.begin(), key.end()});
    }

    Subprocess process_;
};

}  // namespace korvel::test
