// SPDX-License-Identifier: Apache-2.0
// The agent browser's pure parts: manual entries, the list it makes of Avahi's results, and
// the failure texts of connection errors.

#include "AgentKit/client/AgentBrowser.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace korvel;
using platform::NetworkEndpoint;
using platform::NetworkError;

namespace {

TEST(AgentBrowser, ManualEntriesFromTypedAddresses) {
    struct Case {
        const char* typed;
        // Both fields are unset for input that must be refused; whether name has a value decides
        // which outcome the loop expects.
        std::optional<std::string> name;
        std::optional<NetworkEndpoint> endpoint;
    };
    // A missing port becomes 5033, and blanks around the input are dropped. The name shows an IPv6
    // address in brackets while the endpoint holds it bare: 2001:db8::7 gives the name
    // [2001:db8::7]:5033 and the host 2001:db8::7, so its last colon is not read as a port
    // separator. Ports 0 and 70000 lie outside 1 to 65535; an empty port and a blank inside the
    // host are refused too.
    const std::vector<Case> cases = {
        {"192.168.1.20", "192.168.1.20:5033", NetworkEndpoint::hostPort("192.168.1.20", 5033)},
        {" werkstatt.local:6000 ", "werkstatt.local:6000",
         NetworkEndpoint::hostPort("werkstatt.local", 6000)},
        {"[fe80::1%eth0]:5034", "[fe80::1%eth0]:5034",
         NetworkEndpoint::hostPort("fe80::1%eth0", 5034)},
        {"2001:db8::7", "[2001:db8::7]:5033", NetworkEndpoint::hostPort("2001:db8::7", 5033)},
        {"", std::nullopt, std::nullopt},
        {"host:", std::nullopt, std::nullopt},
        {"host:70000", std::nullopt, std::nullopt},
        {"host:0", std::nullopt, std::nullopt},
        {"Studio Mac", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto found = AgentBrowser::Found::manual(c.typed);
        ASSERT_EQ(found.has_value(), c.name.has_value());
        if (!found) continue;
        EXPECT_EQ(found->name, *c.name);
        EXPECT_EQ(found->endpoint, *c.endpoint);
        EXPECT_TRUE(found->isManual);
    }
}

TEST(AgentBrowser, FoundAndManualEntriesOfOneNameShareTheListIdentityOnly) {
    auto manual = *AgentBrowser::Found::manual("10.0.0.1:5033");
    // Equal name, but a service endpoint and isManual false, so the two differ as values.
    // listIdentity() must still agree, so it cannot depend on the endpoint or the flag.
    AgentBrowser::Found found{
        "10.0.0.1:5033",
        NetworkEndpoint::service("10.0.0.1:5033", "_korvelagent._tcp", "local"),
        false,
        {}};
    EXPECT_NE(manual, found);
    EXPECT_EQ(manual.listIdentity(), found.listIdentity());
}

TEST(AgentBrowser, OneEntryPerInstanceSortedCaseSensitively) {
    auto service = [](std::string name, int interface, std::vector<std::string> addresses) {
        return platform::DiscoveredService{std::move(name),     "_korvelagent._tcp", "local",
                                           interface,           "host.local",        5033,
                                           std::move(addresses)};
    };
    // Avahi reports an instance once per interface and protocol.
    auto agents =
        AgentBrowser::agentsIn({service("a", 1, {"127.0.0.1"}), service("B", 2, {"10.0.0.2"}),
                                service("a", 2, {"10.0.0.1"}), service("a", 2, {"10.0.0.1"}),
                                service("Ä", 2, {"10.0.0.3"})});
    // The order follows the bytes of the UTF-8 names: B is 0x42, a is 0x61 and Ä starts with 0xC3.
    ASSERT_EQ(agents.size(), 3u);
    EXPECT_EQ(agents[0].name, "B");
    EXPECT_EQ(agents[1].name, "a");
    EXPECT_EQ(agents[2].name, "Ä");
    EXPECT_EQ(agents[1].endpoint, NetworkEndpoint::service("a", "_korvelagent._tcp", "local"));
    EXPECT_FALSE(agents[1].isManual);
    ASSERT_EQ(agents[1].addresses.size(), 2u);
    EXPECT_EQ(agents[1].addresses[0].host, "127.0.0.1");
    EXPECT_EQ(agents[1].addresses[1].host, "10.0.0.1");
    EXPECT_TRUE(AgentBrowser::agentsIn({}).empty());
}

TEST(AgentBrowser, FailureTexts) {
    const std::string refused = "Verbindung abgelehnt – der Kopplungscode stimmt vermutlich nicht.";
    const std::string unreachable = "Der Agent ist nicht erreichbar.";
    struct Case {
        NetworkError error;
        std::string text;
    };
    // A refused code can surface as a TLS alert or as a plain break of the connection, so those
    // four errors share a text. ECONNREFUSED and the failed name lookup have texts of their own.
    // ETIMEDOUT and ENETDOWN show the general form, which puts the system's error message in
    // brackets.
    const std::vector<Case> cases = {
        {NetworkError::tls(0x0A000419, "sslv3 alert handshake failure"), refused},
        {NetworkError::posix(EPIPE), refused},
        {NetworkError::posix(ECONNABORTED), refused},
        {NetworkError::posix(ECONNRESET), refused},
        {NetworkError::posix(ENETUNREACH), unreachable},
        {NetworkError::posix(EHOSTDOWN), unreachable},
        {NetworkError::posix(EHOSTUNREACH), unreachable},
        {NetworkError::posix(ECONNREFUSED), "Der Agent nimmt keine Verbindung an."},
        {NetworkError::dns(-2), "Der Agent wurde nicht gefunden."},
        {NetworkError::posix(ETIMEDOUT), "Verbindung fehlgeschlagen (Connection timed out)."},
        {NetworkError::posix(ENETDOWN), "Verbindung fehlgeschlagen (Network is down)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description);
        EXPECT_EQ(AgentBrowser::failureText(c.error), c.text);
    }
}

}  // namespace
