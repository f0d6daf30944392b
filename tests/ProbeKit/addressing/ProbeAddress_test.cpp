// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/addressing/ProbeAddress.h"
#include "ProbeKit/addressing/ReverseDNS.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>

#include "support/Await.h"
#include "support/SharedRuntime.h"
#include "support/labs/NetLab.h"

namespace korvel {
namespace {

using Family = ProbeAddress::Family;

using test::runAwaitable;

// Gives an address as the raw byte buffer that fromSocketAddress takes. The buffer is filled with
// 0xAB before the copy, so the extra bytes behind the structure are non-zero: a sockaddr_in with
// extra 12 yields 16 address bytes and then twelve 0xAB.
template <class SocketAddress>
std::vector<std::uint8_t> bytesOf(const SocketAddress& address, std::size_t extra = 0) {
    std::vector<std::uint8_t> bytes(sizeof address + extra, 0xAB);
    std::memcpy(bytes.data(), &address, sizeof address);
    return bytes;
}

// Builds an IPv4 address from a numeric literal; inet_pton looks up no names. The braces zero the
// whole structure, padding field included, so two calls with the same arguments give identical
// bytes. The storage and equality checks below depend on that.
sockaddr_in v4(const char* text, std::uint16_t port = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is kept in network byte order, so port 7 is stored as the bytes 00 07.
    address.sin_port = htons(port);
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

// The zone is passed as an interface index, because inet_pton does not accept a suffix such as
// %lo. Scope 0 means no zone.
sockaddr_in6 v6(const char* text, std::uint32_t scope = 0) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return address;
}

TEST(ProbeAddress, FromSocketAddress) {
    auto address = ProbeAddress::fromSocketAddress(bytesOf(v4("198.18.1.2")));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->family, Family::v4);
    EXPECT_EQ(address->text, "198.18.1.2");
    EXPECT_EQ(address->description(), "198.18.1.2");
    // The storage must be the full socket address, byte for byte, not just the four address bytes.
    EXPECT_EQ(address->storage, bytesOf(v4("198.18.1.2")));

    // The zeros are written out here, so the text has to come from the binary address in its
    // shortened form and cannot be an echo of the input.
    auto six = ProbeAddress::fromSocketAddress(bytesOf(v6("2001:2:0:0:0:0:0:1")));
    ASSERT_TRUE(six);
    EXPECT_EQ(six->family, Family::v6);
    EXPECT_EQ(six->text, "2001:2::1");

    // Scoped addresses carry their zone in the text; interface 1 is the loopback.
    auto scoped = ProbeAddress::fromSocketAddress(bytesOf(v6("fe80::1", 1)));
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->text, "fe80::1%lo");

    // Every byte passed in is kept, not only the structure.
    auto longer = ProbeAddress::fromSocketAddress(bytesOf(v4("10.0.0.1"), 12));
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->storage.size(), sizeof(sockaddr_in) + 12);
    EXPECT_EQ(longer->text, "10.0.0.1");
}

// Covers the two reasons for refusal, a foreign family and a buffer too small for the family it
// names. A refusal is an empty result, which the checks read as false.
TEST(ProbeAddress, FromSocketAddressRefusesOtherFamiliesAndShortBuffers) {
    auto ipv4 = bytesOf(v4("10.0.0.1"));
    auto ipv6 = bytesOf(v6("::1"));
    sockaddr_storage other{};
    // sockaddr_storage is larger than either IP structure, so this buffer can be refused for its
    // family but not for its length.
    other.ss_family = AF_UNIX;
    EXPECT_FALSE(ProbeAddress::fromSocketAddress(bytesOf(other)));
    EXPECT_FALSE(ProbeAddress::fromSocketAddress({}));
    // One byte does not even hold the two-byte family field, so the length must be checked before
    // the family is read.
    EXPECT_FALSE(ProbeAddress::fromSocketAddress(std::span(ipv4).first(1)));
    // One byte short is the boundary: 15 of 16 bytes here, and 27 of 28 for IPv6 in the next
    // check.
    EXPECT_FALSE(ProbeAddress::fromSocketAddress(std::span(ipv4).first(sizeof(sockaddr_in) - 1)));
    EXPECT_FALSE(ProbeAddress::fromSocketAddress(std::span(ipv6).first(sizeof(sockaddr_in6) - 1)));
    // An IPv6 family field with only the IPv4 structure's size is not an IPv4 address either.
    EXPECT_FALSE(ProbeAddress::fromSocketAddress(std::span(ipv6).first(sizeof(sockaddr_in))));
}

TEST(ProbeAddress, EqualityAndHashingIncludeTheStorageBytes) {
    auto plain = *ProbeAddress::fromSocketAddress(bytesOf(v4("10.0.0.1")));
    // The port changes the storage but not the text, so these two addresses print alike and still
    // differ. Code that compares addresses from different sources has to expect this.
    auto withPort = *ProbeAddress::fromSocketAddress(bytesOf(v4("10.0.0.1", 7)));
    EXPECT_EQ(plain.text, withPort.text);
    EXPECT_NE(plain, withPort);
    EXPECT_EQ(plain, *ProbeAddress::fromSocketAddress(bytesOf(v4("10.0.0.1"))));
    // Equal addresses built separately must hash alike, or lookups in unordered containers would
    // miss them. Unequal addresses may collide, so no check asks for different hashes.
    EXPECT_EQ(std::hash<ProbeAddress>{}(plain),
              std::hash<ProbeAddress>{}(*ProbeAddress::fromSocketAddress(bytesOf(v4("10.0.0.1")))));
    // The same link-local address on interface 1 and without a zone counts as two different
    // addresses.
    EXPECT_NE(*ProbeAddress::fromSocketAddress(bytesOf(v6("fe80::1", 1))),
              *ProbeAddress::fromSocketAddress(bytesOf(v6("fe80::1", 0))));
}

TEST(ProbeError, DescriptionsAreTheGermanTexts) {
    EXPECT_EQ(ProbeError::resolution("keine Adresse gefunden").errorDescription(),
              "Name konnte nicht aufgelöst werden (keine Adresse gefunden).");
    // The errno value is turned into the system's message, which is English in the default C
    // locale, inside the German sentence.
    EXPECT_EQ(ProbeError::socket(EACCES).errorDescription(),
              "ICMP-Socket konnte nicht geöffnet werden (Permission denied).");
    EXPECT_EQ(ProbeError::socket(EPERM), ProbeError::socket(EPERM));
    // Errors compare by their detail as well as their kind: the errno value for a socket error,
    // the reason text for a resolution error.
    EXPECT_NE(ProbeError::socket(EPERM), ProbeError::socket(EACCES));
    EXPECT_NE(ProbeError::resolution("a"), ProbeError::resolution("b"));
}

// Only literals and names from /etc/hosts here: nothing may reach a DNS server.
TEST(ProbeAddress, ResolvesLiteralsAndTrimsWhiteSpace) {
    struct Case {
        const char* text;
        Family family;
        const char* expected;
    };
    // White space is put before, after and on both sides of a literal. The localhost row expects
    // IPv4, also on machines whose hosts file lists ::1 for that name.
    const Case cases[] = {
        {"127.0.0.1", Family::v4, "127.0.0.1"}, {"  198.18.0.9\n", Family::v4, "198.18.0.9"},
        {"\t::1 ", Family::v6, "::1"},          {"2001:2:0::0:5", Family::v6, "2001:2::5"},
        {"localhost", Family::v4, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = runAwaitable(ProbeAddress::resolve(c.text, korvel::test::sharedRuntime()));
        // The assertion guards the accesses below, since a failed result has no address to read.
        // It ends the whole test, so later rows do not run after a failure.
        ASSERT_TRUE(result) << result.error().errorDescription();
        EXPECT_EQ(result->family, c.family);
        EXPECT_EQ(result->text, c.expected);
    }
}

// Hop addresses from traceroute's output: numeric only, never a name service.
TEST(ProbeAddress, FromNumericTakesLiteralsOnly) {
    EXPECT_EQ(ProbeAddress::fromNumeric("198.18.0.9")->text, "198.18.0.9");
    EXPECT_EQ(ProbeAddress::fromNumeric("2001:2::5")->family, Family::v6);
    EXPECT_EQ(ProbeAddress::fromNumeric("fe80::1%lo")->text, "fe80::1%lo");
    // Each text fails for its own reason: a name that resolve would accept, no text at all, an
    // octet above 255, and a name from the lab's hosts file.
    for (const char* text : {"localhost", "", "198.18.0.256", "named.lab"}) {
        EXPECT_FALSE(ProbeAddress::fromNumeric(text)) << text;
    }
}

TEST(ProbeAddress, EmptyTextFailsWithTheResolversMessage) {
    // The second text is empty once it is trimmed, so both must end in the same error.
    for (const char* text : {"", "  \n"}) {
        auto result = runAwaitable(ProbeAddress::resolve(text, korvel::test::sharedRuntime()));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ProbeError::resolution(gai_strerror(EAI_NONAME)));
    }
}

// Relies on the machine's hosts file giving localhost as the name for 127.0.0.1.
TEST(ReverseDNS, FindsTheHostsFileName) {
    auto loopback = *ProbeAddress::fromSocketAddress(bytesOf(v4("127.0.0.1")));
    EXPECT_EQ(runAwaitable(ReverseDNS::lookup(loopback, korvel::test::sharedRuntime())),
              "localhost");
}

TEST(ShortHostName, DropsOneLocalSuffix) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // The suffix is matched without regard to case, and the part that is kept retains its own. One
    // suffix goes at most: a.local.lan loses .lan and keeps .local. The dot belongs to the suffix,
    // so local and mylocal stay whole while .local becomes empty. A final dot is tolerated after
    // fritz.box but not after lan.
    const Case cases[] = {
        {"NAS.LOCAL", "NAS"},
        {"host.localdomain", "host"},
        {"printer.lan.", "printer.lan."},
        {"a.local.lan", "a.local"},
        {"tv.Home", "tv"},
        {"box.fritz.box", "box"},
        {"Box.FRITZ.BOX.", "Box"},
        {"router.fritz.box.lan", "router.fritz.box"},
        {"example.org", "example.org"},
        {"local", "local"},
        {".local", ""},
        {"", ""},
        {"mylocal", "mylocal"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortHostName(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// Names from a hosts file of a namespace of our own, whose resolver has no server to ask.
TEST(ProbeAddressInside, DISABLED_ResolvesNamesOfTheHostsFile) {
    // The DISABLED_ prefix keeps this test out of normal runs. ProbeAddressLab below starts it by
    // name inside the namespace whose hosts file it expects.
    ASSERT_TRUE(test::insideLab());
    auto resolve = [](const char* name) {
        return test::runAwaitable(ProbeAddress::resolve(name, korvel::test::sharedRuntime()));
    };

    auto dual = resolve("dual.lab");
    ASSERT_TRUE(dual) << dual.error().errorDescription();
    EXPECT_EQ(dual->text, "198.18.0.5") << "IPv4 wins, though the file lists IPv6 first";

    // Only IPv6: the first address in the resolver's order.
    addrinfo hints{};
    // With one socket type set, getaddrinfo does not repeat each address for stream, datagram and
    // raw sockets.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo("six.lab", nullptr, &hints, &list), 0);
    // The address must be taken before freeaddrinfo, which releases the memory that ai_addr points
    // into.
    auto first = ProbeAddress::fromSocketAddress(
        {reinterpret_cast<const std::uint8_t*>(list->ai_addr), list->ai_addrlen});
    freeaddrinfo(list);
    auto six = resolve(" six.lab\n");
    ASSERT_TRUE(six) << six.error().errorDescription();
    EXPECT_EQ(six->family, Family::v6);
    // Compares the storage too, so port and scope must agree with the resolver's own entry, not
    // just the printed address.
    EXPECT_EQ(*six, *first);

    auto unknown = resolve("unknown.lab");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ProbeError::Kind::resolution);
    // Which message the resolver gives for a refused query is left open. The test asks for some
    // reason and checks that the description quotes it.
    EXPECT_FALSE(unknown.error().reason.empty());
    EXPECT_EQ(unknown.error().errorDescription(),
              "Name konnte nicht aufgelöst werden (" + unknown.error().reason + ").");

    auto lookup = [](const char* address) {
        // The first character selects the family. That is enough for the addresses used here,
        // which start with 2001 for IPv6 and 198 for IPv4.
        auto bytes = address[0] == '2' ? bytesOf(v6(address)) : bytesOf(v4(address));
        return test::runAwaitable(ReverseDNS::lookup(*ProbeAddress::fromSocketAddress(bytes),
                                                     korvel::test::sharedRuntime()));
    };
    EXPECT_EQ(lookup("198.18.0.8"), "named.lab");
    EXPECT_EQ(lookup("2001:2::7"), "six.lab");
    EXPECT_EQ(lookup("198.18.0.9"), std::nullopt);
}

TEST(ProbeAddressLab, ResolvesNamesOfTheHostsFile) {
    if (!test::isRoot()) GTEST_SKIP() << "needs root to create a network namespace";
    test::NetLab lab;
    auto host = lab.addHost("dns");
    lab.setHosts(host,
                 "2001:2::5 dual.lab\n198.18.0.5 dual.lab\n2001:2::6 six.lab\n2001:2::7 six.lab\n"
                 "198.18.0.8 named.lab\n");
    // Nothing listens on the namespace's own loopback: every DNS query is refused at once.
    std::ofstream("/etc/netns/" + host + "/resolv.conf")
        << "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";
    // The temporary stream above was closed at the end of its statement, so resolv.conf is
    // complete before the inner test starts.
    auto inner =
        test::runTestInNamespace(host, "ProbeAddressInside.DISABLED_ResolvesNamesOfTheHostsFile");
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
    // A filter that matches no test also exits with 0. Looking for one passed test catches a
    // renamed or skipped inner test.
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

}  // namespace
}  // namespace korvel
