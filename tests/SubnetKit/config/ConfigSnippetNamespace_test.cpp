// SPDX-License-Identifier: Apache-2.0
// The Linux snippets' ip and iptables lines, run as they stand in a throwaway network namespace
// (placeholders replaced by veth interfaces), and the kernel's tables checked afterwards.

#include "SubnetKit/config/ConfigGenerator.h"

#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using korvel::IPv4;
using korvel::IPv4Network;
using korvel::SnippetInput;
using korvel::SnippetKind;
using korvel::Vendor;
namespace ConfigGenerator = korvel::ConfigGenerator;

namespace {

// The parse result is dereferenced with no check, so the text must be a well-formed address with
// prefix.
IPv4Network net(const char* text) {
    return *IPv4Network::parse(text);
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty: an empty string matches at
// every position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A namespace with two interfaces standing in for the placeholders.
class SnippetNamespace : public testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so no test runs
        // with an empty host_.
        if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create a network namespace";
        host_ = lab_.addHost("cfg");
        // Veth pairs with both ends up, so the ports have a carrier (this kernel has no dummy).
        for (std::string name : {"port0", "trunk0"}) {
            // The peer names must stay within the 15 characters Linux allows for an interface
            // name; "trunk0-peer" has 11.
            lab_.ip(host_, {"link", "add", name, "type", "veth", "peer", "name", name + "-peer"});
            lab_.ip(host_, {"link", "set", name, "up"});
            lab_.ip(host_, {"link", "set", name + "-peer", "up"});
        }
    }

    // Runs every line of a snippet's body (the header is a comment) inside the namespace.
    void apply(SnippetKind kind, const SnippetInput& input) {
        std::string text = ConfigGenerator::snippet(kind, Vendor::linux, input).value();
        // The order of the two replacements does not matter: the opening bracket is part of both
        // search texts, so "<SCHNITTSTELLE>" does not match inside "<TRUNK-SCHNITTSTELLE>".
        text =
            replaced(replaced(text, "<TRUNK-SCHNITTSTELLE>", "trunk0"), "<SCHNITTSTELLE>", "port0");
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        // An empty snippet leaves the line empty and fails here too. ASSERT macros need a void
        // function and end only apply; the calling test carries on with its next statement.
        ASSERT_TRUE(line.starts_with("# ")) << line;
        while (std::getline(lines, line)) {
            // Words are split at whitespace without any shell parsing, so quotes in a snippet line
            // would stay part of the argument. The snippet's lines have to be plain words.
            std::istringstream words(line);
            std::vector<std::string> argv;
            for (std::string word; words >> word;) argv.push_back(word);
            const auto result = lab_.exec(host_, argv);
            // Stops at the first failing line, since later lines may build on it, as an address
            // does on the device it is set on.
            ASSERT_EQ(result.exitCode, 0) << line << "\n" << result.output;
        }
    }

    std::string inside(const std::vector<std::string>& argv) {
        const auto result = lab_.exec(host_, argv);
        // EXPECT rather than ASSERT, because this method returns a value. After a failed command
        // the output is still returned, and the caller's search runs on it.
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    korvel::test::NetLab lab_;
    std::string host_;
};

TEST_F(SnippetNamespace, InterfaceRouteAndFilterLinesConfigureTheKernel) {
    const SnippetInput lan = SnippetInput::make({.network = net("198.18.10.0/24"), .name = "lan"});
    apply(SnippetKind::interface, lan);
    EXPECT_NE(
        inside({"ip", "-4", "-o", "addr", "show", "dev", "port0"}).find("inet 198.18.10.1/24"),
        std::string::npos);

    // A network behind a router on that link, denied towards another one.
    const SnippetInput remote = SnippetInput::make({.network = net("198.18.50.7/24"),
                                                    .name = "remote",
                                                    .aclAction = korvel::ACLAction::deny,
                                                    .aclDestination = net("198.18.60.0/23"),
                                                    .nextHop = *IPv4::parse("198.18.10.254")});
    apply(SnippetKind::route, remote);
    EXPECT_NE(inside({"ip", "-4", "route", "show", "198.18.50.0/24"})
                  .find("198.18.50.0/24 via 198.18.10.254 dev port0"),
              std::string::npos);
    // The expected text holds both rules back to back, so they must be applied in this order,
    // remote before lan. The lan input sets neither action nor destination, and its rule is
    // expected to be ACCEPT without -d.
    apply(SnippetKind::acl, remote);
    apply(SnippetKind::acl, lan);
    EXPECT_NE(inside({"iptables", "-S", "FORWARD"})
                  .find("-A FORWARD -s 198.18.50.0/24 -d 198.18.60.0/23 -j DROP\n"
                        "-A FORWARD -s 198.18.10.0/24 -j ACCEPT\n"),
              std::string::npos)
        << inside({"iptables", "-S", "FORWARD"});
}

TEST_F(SnippetNamespace, VlanInterfaceLinesCreateTheVlanDevice) {
    // Tries a VLAN device first, through exec, so that a refusal comes back as an exit code and
    // leads to a skip instead of a failure.
    const auto probe = lab_.exec(
        host_, {"ip", "link", "add", "link", "trunk0", "name", "probe", "type", "vlan", "id", "1"});
    if (probe.exitCode != 0) {
        GTEST_SKIP() << "VLAN lines not checked: this kernel lacks the vlan link type ("
                     << probe.output.substr(0, probe.output.find('\n')) << ")";
    }
    // Removes the probe so that trunk0 carries no other VLAN device when the snippet runs.
    lab_.ip(host_, {"link", "del", "probe"});
    apply(SnippetKind::interface,
          SnippetInput::make({.network = net("198.18.20.0/24"), .name = "Gast", .vlan = 20}));
    // The -d option makes ip print the VLAN protocol and id checked below; "vlan20@trunk0" is its
    // way of showing a device with its parent.
    const std::string link = inside({"ip", "-d", "link", "show", "vlan20"});
    EXPECT_NE(link.find("vlan20@trunk0"), std::string::npos) << link;
    EXPECT_NE(link.find("vlan protocol 802.1Q id 20"), std::string::npos) << link;
    EXPECT_NE(
        inside({"ip", "-4", "-o", "addr", "show", "dev", "vlan20"}).find("inet 198.18.20.1/24"),
        std::string::npos);
}

}  // namespace
