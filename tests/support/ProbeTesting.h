// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the ProbeKit tests: readable outcomes, the socket kind an inner lab test
// runs with, and running a lab test for each socket kind.

#include "ProbeKit/icmp/ICMPProber.h"
#include "ProbeKit/icmp/ProbeOutcome.h"
#include "support/Await.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

namespace korvel {

// The outcome without its round-trip time, e.g. "tooBig from 198.18.1.1 mtu 1400".
inline std::string summary(const ProbeOutcome& outcome) {
    std::ostringstream text;
    if (auto c = outcome.as<ProbeOutcome::EchoReply>()) {
        text << "echoReply from " << c->from.text;
        if (c->ttl) text << " ttl " << *c->ttl;
    } else if (auto c = outcome.as<ProbeOutcome::TimeExceeded>()) {
        text << "timeExceeded from " << c->from.text;
    } else if (auto c = outcome.as<ProbeOutcome::Unreachable>()) {
        text << "unreachable from " << c->from.text << " code " << c->code;
    } else if (auto c = outcome.as<ProbeOutcome::TooBig>()) {
        text << "tooBig from " << c->from.text;
        if (c->mtu) text << " mtu " << *c->mtu;
    } else if (auto c = outcome.as<ProbeOutcome::Failed>()) {
        text << "failed " << c->message << (c->messageTooLong ? " (messageTooLong)" : "");
    } else {
        text << "timeout";
    }
    return text.str();
}

inline void PrintTo(const ProbeOutcome& outcome, std::ostream* out) {
    *out << summary(outcome);
}

// A ProbeAddress for a numeric address of either family.
inline ProbeAddress probeAddress(const std::string& text) {
    sockaddr_storage storage{};
    std::size_t length;
    if (text.find(':') != std::string::npos) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
        six->sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &six->sin6_addr), 1) << text;
        length = sizeof(sockaddr_in6);
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&storage);
        four->sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &four->sin_addr), 1) << text;
        length = sizeof(sockaddr_in);
    }
    auto bytes = reinterpret_cast<const std::uint8_t*>(&storage);
    return *ProbeAddress::fromSocketAddress({bytes, length});
}

namespace test {

inline const char* socketKindVariable = "KORVEL_ICMP_SOCKET";

inline const char* name(ICMPProber::SocketKind kind) {
    return kind == ICMPProber::SocketKind::ping ? "ping" : "raw";
}

// The socket kind an inner lab test was started with.
inline ICMPProber::SocketKind socketKindOfLab() {
    const char* value = std::getenv(socketKindVariable);
    return value && std::string(value) == "raw" ? ICMPProber::SocketKind::raw
                                                : ICMPProber::SocketKind::ping;
}

// Runs the DISABLED_ test `inner` inside `host` once for each socket kind and expects it to pass.
inline void runForEachSocketKind(const std::string& host, const std::string& inner) {
    for (auto kind : {ICMPProber::SocketKind::ping, ICMPProber::SocketKind::raw}) {
        SCOPED_TRACE(name(kind));
        auto result = runTestInNamespace(host, inner, {{socketKindVariable, name(kind)}});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    }
}

// Probes through `prober` from the test thread.
inline ProbeOutcome probeNow(ICMPProber& prober, const std::string& target,
                             std::optional<int> ttl = {}, int payloadSize = 56,
                             bool dontFragment = false, double timeout = 10) {
    return runAwaitable(
        prober.probe(probeAddress(target), ttl, payloadSize, dontFragment, timeout));
}

}  // namespace test
}  // namespace korvel
