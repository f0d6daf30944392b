// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/icmp/ICMPPacket.h"

#include <gtest/gtest.h>

#include <linux/errqueue.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

using Family = ProbeAddress::Family;
using ICMPPacket::Reply;
using Kind = Reply::Kind;

// Turns hex text into bytes, ignoring spaces so that the cases can be grouped by field: "0001
// f203" gives 00 01 f2 03. Digits are taken in pairs and a single one left at the end is dropped.
std::vector<std::uint8_t> hex(std::string text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    // Comparing i + 1 with the size, rather than i with the size minus one, keeps the loop from
    // running on empty text, where the unsigned subtraction would wrap.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The reverse of hex, in lower case and without spaces, so expected strings compared with it must
// be written the same way.
std::string hexOf(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// The first sum is 0x2ddf0. Folding the carry gives 0xddf2, whose complement is 0x220d. No input
// leaves the sum at 0 and gives 0xffff, while all ones fold to 0xffff and give 0.
TEST(ICMPPacket, InternetChecksum) {
    EXPECT_EQ(ICMPPacket::internetChecksum(hex("0001 f203 f4f5 f6f7")),
              0x220d);                                           // RFC 1071's example
    EXPECT_EQ(ICMPPacket::internetChecksum(hex("01")), 0xfeff);  // odd length: zero pad
    EXPECT_EQ(ICMPPacket::internetChecksum({}), 0xffff);
    EXPECT_EQ(ICMPPacket::internetChecksum(hex("ffff ffff")), 0x0000);
}

// One request to build and what it must look like. The payload size counts the bytes after the
// 8-byte ICMP header, and length is the whole message.
struct RequestCase {
    Family family;
    std::uint16_t identifier, sequence;
    std::uint32_t token;
    int payloadSize;
    std::size_t length;
    std::string head;  // the first 16 bytes
    std::string tail;  // the last 3 bytes
};

// The head shows type, code, checksum, identifier, sequence, token and the first four fill bytes.
// From index 4 on, each payload byte holds its own index modulo 256.
TEST(ICMPPacket, EchoRequestLayout) {
    // The payload is never shorter than 8 bytes, so sizes 0, -5 and 8 give the same 16-byte
    // message. Size 9 gives 17 bytes ending in 08, an odd length for the checksum. The IPv6 rows
    // expect a zero checksum field: that checksum also covers the IP addresses, and the kernel
    // fills it in on sending.
    const RequestCase cases[] = {
        {Family::v4, 0x1234, 1, 0xdeadbeef, 0, 16, "08003e2112340001deadbeef04050607", "050607"},
        {Family::v4, 0x1234, 1, 0xdeadbeef, -5, 16, "08003e2112340001deadbeef04050607", "050607"},
        {Family::v4, 0x1234, 1, 0xdeadbeef, 8, 16, "08003e2112340001deadbeef04050607", "050607"},
        {Family::v4, 0xffff, 0xffff, 0xffffffff, 9, 17, "0800e5f3ffffffffffffffff04050607",
         "060708"},
        {Family::v4, 1, 0x8000, 1, 56, 64, "080082ee000180000000000104050607", "353637"},
        // Fill bytes wrap after 255: byte 299 of the payload holds 43.
        {Family::v4, 0xabcd, 0x0102, 0x01020304, 300, 308, "0800b908abcd01020102030404050607",
         "292a2b"},
        {Family::v6, 0x1234, 1, 0xdeadbeef, 0, 16, "8000000012340001deadbeef04050607", "050607"},
        {Family::v6, 7, 0xfffe, 0x00000001, 56, 64, "800000000007fffe0000000104050607", "353637"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payloadSize);
        auto bytes =
            ICMPPacket::echoRequest(c.family, c.identifier, c.sequence, c.token, c.payloadSize);
        // Must stop the test on a mismatch, because taking the first 16 or last 3 bytes of a
        // shorter message would be undefined.
        ASSERT_EQ(bytes.size(), c.length);
        EXPECT_EQ(hexOf(std::span(bytes).first(16)), c.head);
        EXPECT_EQ(hexOf(std::span(bytes).last(3)), c.tail);
        if (c.family == Family::v4) {
            // Summing a message together with its own correct checksum gives 0xffff, and the
            // complement of that is 0.
            EXPECT_EQ(ICMPPacket::internetChecksum(bytes), 0) << "the checksum verifies";
        }
    }
}

// Builds the expected echo reply. The arguments are identifier then sequence, but Reply lists the
// sequence first. Both are 16-bit numbers, so the compiler would not notice a swap. The TTL stays
// empty where the classifier sees no IP header.
Reply echo(std::uint16_t id, std::uint16_t seq, std::optional<std::uint32_t> token,
           std::optional<int> ttl = {}) {
    return Reply{Kind::echoReply, seq, id, token, ttl, 0, std::nullopt};
}
// Builds an expected ICMP error, with the identifier, sequence and token of the quoted request.
// The TTL is left empty, because the one in the outer header belongs to the router's packet and is
// not reported.
Reply error(Kind kind, std::uint16_t id, std::uint16_t seq, std::optional<std::uint32_t> token,
            int code = 0, std::optional<int> mtu = {}) {
    return Reply{kind, seq, id, token, std::nullopt, code, mtu};
}

// One message as received, and its classification. An empty expectation means that the message is
// to be ignored.
struct DatagramCase {
    const char* name;
    std::string bytes;
    std::optional<Reply> expected;
};

// IPv4 headers as a router or the target would send them: TTL 63 and 64, no options.
const std::string outerHeader = "4500 0054 0000 0000 3f01 0000 c6120201 c6120102";
const std::string innerHeader = "4500 001c 0000 4000 0101 0000 c6120102 c6120202";

// A raw socket delivers the IPv4 header too, so the classifier has to skip it by its length field.
// The rows with 4600 and 4400 test that: 6 words put the ICMP message at byte 24, and 4 words are
// below the legal minimum of 20 bytes.
TEST(ICMPPacket, ClassifiesIPv4DatagramsOfRawSockets) {
    // An error needs 8 bytes of the quoted request, since the sequence lies in the last two. The
    // token follows in the next 4 and may be missing. For fragmentation needed, type 3 code 4, the
    // MTU is in bytes 6 and 7: 0578 is 1400, and 0 means none was given. Such a reply has kind
    // tooBig and code 0, while other unreachable codes are passed on, as with 0d for 13.
    const DatagramCase cases[] = {
        {"echo reply", outerHeader + "0000 0000 1234 0007 deadbeef 0405",
         echo(0x1234, 7, 0xdeadbeef, 63)},
        {"echo reply without token", outerHeader + "0000 0000 1234 0007",
         echo(0x1234, 7, std::nullopt, 63)},
        {"echo reply with 3 token bytes", outerHeader + "0000 0000 1234 0007 dead be",
         echo(0x1234, 7, std::nullopt, 63)},
        {"header with options",
         "4600 0058 0000 0000 4001 0000 c6120201 c6120102 01010100"
         "0000 0000 0001 0002 00000005",
         echo(1, 2, 5, 64)},
        {"echo reply with non-zero code", outerHeader + "0001 0000 1234 0007 deadbeef",
         std::nullopt},
        {"our own request on loopback", outerHeader + "0800 0000 1234 0007 deadbeef", std::nullopt},
        {"redirect", outerHeader + "0501 0000 c6120201" + innerHeader + "0800 0000 1234 0007",
         std::nullopt},
        {"header length below 20",
         "4400 0054 0000 0000 3f01 0000 c6120201 c6120102 0000 0000 1234 0007", std::nullopt},
        {"shorter than header and 8", outerHeader + "0000 0000 1234 00", std::nullopt},
        {"shorter than an IPv4 header", "4500 0054 0000 0000 3f01 0000 c612", std::nullopt},
        {"empty", "", std::nullopt},
        {"time exceeded",
         outerHeader + "0b00 0000 00000000" + innerHeader + "0800 0000 1234 0009 deadbeef",
         error(Kind::timeExceeded, 0x1234, 9, 0xdeadbeef)},
        {"time exceeded quoting 8 bytes",
         outerHeader + "0b01 0000 00000000" + innerHeader + "0800 0000 1234 0009",
         error(Kind::timeExceeded, 0x1234, 9, std::nullopt)},
        {"time exceeded truncated before the sequence",
         outerHeader + "0b00 0000 00000000" + innerHeader + "0800 0000 1234 00", std::nullopt},
        {"time exceeded for a UDP datagram",
         outerHeader + "0b00 0000 00000000" + "4500 001c 0000 4000 0111 0000 c6120102 c6120202" +
             "8235 829b 0008 0000",
         std::nullopt},
        {"time exceeded for an echo reply",
         outerHeader + "0b00 0000 00000000" + innerHeader + "0000 0000 1234 0009", std::nullopt},
        {"embedded header length below 20",
         outerHeader + "0b00 0000 00000000" + "4400 001c 0000 4000 0101 0000 c6120102 c6120202" +
             "0800 0000 1234 0009",
         std::nullopt},
        {"fragmentation needed",
         outerHeader + "0304 0000 0000 0578" + innerHeader + "0800 0000 1234 000a deadbeef",
         error(Kind::tooBig, 0x1234, 10, 0xdeadbeef, 0, 1400)},
        {"fragmentation needed without MTU",
         outerHeader + "0304 0000 0000 0000" + innerHeader + "0800 0000 1234 000a",
         error(Kind::tooBig, 0x1234, 10, std::nullopt)},
        {"host unreachable",
         outerHeader + "0301 0000 0000 0000" + innerHeader + "0800 0000 1234 000b deadbeef",
         error(Kind::unreachable, 0x1234, 11, 0xdeadbeef, 1)},
        {"administratively prohibited",
         outerHeader + "030d 0000 0000 0000" + innerHeader + "0800 0000 1234 000c",
         error(Kind::unreachable, 0x1234, 12, std::nullopt, 13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares complete replies, so a wrong TTL, code or MTU fails a case just as a wrong kind
        // does.
        EXPECT_EQ(ICMPPacket::classifyIPv4Datagram(hex(c.bytes)), c.expected);
    }
}

// The same rules as for raw sockets, but the message starts at the ICMP type. In the last row the
// leading 45 of an IPv4 header is therefore read as an unknown type and ignored. Errors still
// carry the quoted IPv4 header, which has to be skipped.
TEST(ICMPPacket, ClassifiesICMPv4MessagesOfPingSockets) {
    // The kernel strips the IPv4 header and rewrites the identifier; the TTL comes apart.
    const DatagramCase cases[] = {
        {"echo reply", "0000 48f6 2456 0007 deadbeef 0405", echo(0x2456, 7, 0xdeadbeef)},
        {"echo reply with non-zero code", "0003 48f6 2456 0007 deadbeef", std::nullopt},
        {"seven bytes", "0000 48f6 2456 00", std::nullopt},
        {"time exceeded", "0b00 0000 00000000" + innerHeader + "0800 0000 2456 0009 deadbeef",
         error(Kind::timeExceeded, 0x2456, 9, 0xdeadbeef)},
        {"fragmentation needed", "0304 0000 0000 05dc" + innerHeader + "0800 0000 2456 000a",
         error(Kind::tooBig, 0x2456, 10, std::nullopt, 0, 1500)},
        {"an IPv4 header is not skipped", outerHeader + "0000 0000 1234 0007 deadbeef",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ICMPPacket::classifyICMPv4(hex(c.bytes)), c.expected);
    }
}

// The quoted IPv6 header: 40 bytes, next header 3a for ICMPv6, hop limit 1, from 2001:2:0:1::2 to
// 2001:2:0:2::2. No extension headers follow, so the quoted request starts right behind it.
const std::string innerHeaderV6 =
    "6000 0000 0010 3a01 20010002000000010000000000000002 20010002000000020000000000000002";

// Differs from IPv4 in several ways. The echo reply is type 81 and is accepted with a non-zero
// code. Packet too big is a type of its own, 2, with the MTU in all of bytes 4 to 7. No IP header
// arrives, so the expected TTL is empty.
TEST(ICMPPacket, ClassifiesICMPv6Messages) {
    const DatagramCase cases[] = {
        {"echo reply", "8100 0000 1234 0007 deadbeef 0405", echo(0x1234, 7, 0xdeadbeef)},
        {"echo reply with non-zero code", "8105 0000 1234 0007 deadbeef",
         echo(0x1234, 7, 0xdeadbeef)},
        {"echo reply without token", "8100 0000 1234 0007", echo(0x1234, 7, std::nullopt)},
        {"seven bytes", "8100 0000 1234 00", std::nullopt},
        {"our own request", "8000 0000 1234 0007 deadbeef", std::nullopt},
        {"neighbour solicitation", "8700 0000 00000000 20010002000000010000000000000001",
         std::nullopt},
        {"address unreachable",
         "0103 0000 00000000" + innerHeaderV6 + "8000 0000 1234 0008 deadbeef",
         error(Kind::unreachable, 0x1234, 8, 0xdeadbeef, 3)},
        {"packet too big", "0200 0000 00000578" + innerHeaderV6 + "8000 0000 1234 0009",
         error(Kind::tooBig, 0x1234, 9, std::nullopt, 0, 1400)},
        {"packet too big without MTU", "0200 0000 00000000" + innerHeaderV6 + "8000 0000 1234 0009",
         error(Kind::tooBig, 0x1234, 9, std::nullopt)},
        {"time exceeded", "0300 0000 00000000" + innerHeaderV6 + "8000 0000 1234 000a deadbeef",
         error(Kind::timeExceeded, 0x1234, 10, 0xdeadbeef)},
        {"time exceeded for an echo reply",
         "0300 0000 00000000" + innerHeaderV6 + "8100 0000 1234 000a", std::nullopt},
        {"time exceeded truncated before the sequence",
         "0300 0000 00000000" + innerHeaderV6 + "8000 0000 1234 00", std::nullopt},
        {"parameter problem", "0400 0000 00000000" + innerHeaderV6 + "8000 0000 1234 000a",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ICMPPacket::classifyICMPv6(hex(c.bytes)), c.expected);
    }
}

// One entry of a socket's error queue. The error is written as origin, ICMP type, code and an
// information value, which holds the MTU where there is one.
struct QueuedCase {
    const char* name;
    Family family;
    ICMPPacket::QueuedError error;
    std::string data;
    std::optional<Reply> expected;
};

TEST(ICMPPacket, ClassifiesErrorQueueEntriesOfPingSockets) {
    // The data is our request as the router quoted it, without any header in front.
    const std::string request = "0800 0000 2456 0007 deadbeef";
    // Differs from the IPv4 request in the type alone, 80 instead of 08. That one byte lets the
    // last row check that a quote of the wrong family is ignored.
    const std::string request6 = "8000 0000 2456 0007 deadbeef";
    // The type can be read only together with the family: 3 is unreachable for IPv4 and time
    // exceeded for IPv6. The origin has to fit as well, so an IPv4 origin on an IPv6 socket is
    // ignored. The local EMSGSIZE entry is ignored too, although it carries an MTU of 1500,
    // because no router sent it. As in received datagrams, 8 quoted bytes are enough and 7 are
    // not.
    const QueuedCase cases[] = {
        {"ttl expired",
         Family::v4,
         {SO_EE_ORIGIN_ICMP, 11, 0, 0},
         request,
         error(Kind::timeExceeded, 0x2456, 7, 0xdeadbeef)},
        {"fragmentation needed",
         Family::v4,
         {SO_EE_ORIGIN_ICMP, 3, 4, 1400},
         request,
         error(Kind::tooBig, 0x2456, 7, 0xdeadbeef, 0, 1400)},
        {"fragmentation needed without MTU",
         Family::v4,
         {SO_EE_ORIGIN_ICMP, 3, 4, 0},
         request,
         error(Kind::tooBig, 0x2456, 7, 0xdeadbeef)},
        {"prohibited",
         Family::v4,
         {SO_EE_ORIGIN_ICMP, 3, 13, 0},
         request,
         error(Kind::unreachable, 0x2456, 7, 0xdeadbeef, 13)},
        {"quote of 8 bytes",
         Family::v4,
         {SO_EE_ORIGIN_ICMP, 11, 0, 0},
         "0800 0000 2456 0007",
         error(Kind::timeExceeded, 0x2456, 7, std::nullopt)},
        {"quote of 7 bytes",
         Family::v4,
         {SO_EE_ORIGIN_ICMP, 11, 0, 0},
         "0800 0000 2456 00",
         std::nullopt},
        {"quote of something else",
         Family::v4,
         {SO_EE_ORIGIN_ICMP, 11, 0, 0},
         "0000 0000 2456 0007",
         std::nullopt},
        {"local EMSGSIZE", Family::v4, {SO_EE_ORIGIN_LOCAL, 0, 0, 1500}, request, std::nullopt},
        {"source quench", Family::v4, {SO_EE_ORIGIN_ICMP, 4, 0, 0}, request, std::nullopt},
        {"hop limit",
         Family::v6,
         {SO_EE_ORIGIN_ICMP6, 3, 0, 0},
         request6,
         error(Kind::timeExceeded, 0x2456, 7, 0xdeadbeef)},
        {"packet too big",
         Family::v6,
         {SO_EE_ORIGIN_ICMP6, 2, 0, 1400},
         request6,
         error(Kind::tooBig, 0x2456, 7, 0xdeadbeef, 0, 1400)},
        {"no route",
         Family::v6,
         {SO_EE_ORIGIN_ICMP6, 1, 0, 0},
         request6,
         error(Kind::unreachable, 0x2456, 7, 0xdeadbeef, 0)},
        {"address unreachable",
         Family::v6,
         {SO_EE_ORIGIN_ICMP6, 1, 3, 0},
         request6,
         error(Kind::unreachable, 0x2456, 7, 0xdeadbeef, 3)},
        {"parameter problem", Family::v6, {SO_EE_ORIGIN_ICMP6, 4, 0, 0}, request6, std::nullopt},
        {"IPv4 origin on an IPv6 socket",
         Family::v6,
         {SO_EE_ORIGIN_ICMP, 11, 0, 0},
         request6,
         std::nullopt},
        {"IPv4 request on an IPv6 socket",
         Family::v6,
         {SO_EE_ORIGIN_ICMP6, 3, 0, 0},
         request,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ICMPPacket::classifyQueuedError(c.family, c.error, hex(c.data)), c.expected);
    }
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// Checks each reply against the same identifier and token twice, once as if read from a ping
// socket and once from a raw socket, which also sees the ICMP traffic of other programs.
TEST(ICMPPacket, MatchesRepliesToOurRequests) {
    using ICMPPacket::answersOurRequest;
    const std::uint16_t id = 0x1234;
    const std::uint32_t token = 0xdeadbeef;
    struct Case {
        const char* name;
        Reply reply;
        bool onPingSocket, onRawSocket;
    };
    // An echo reply must carry our token on both kinds of socket, and on a raw socket our
    // identifier too. The kernel replaces the identifier on ping sockets, so there it proves
    // nothing. Errors are accepted on a ping socket whatever they quote. On a raw socket the
    // identifier must match, and so must the token if it was quoted. A missing token is accepted
    // because routers may quote just 8 bytes.
    const Case cases[] = {
        {"our echo reply", echo(id, 1, token), true, true},
        {"echo reply with the kernel's identifier", echo(0x2456, 1, token), true, false},
        {"echo reply of another prober", echo(id, 1, 0xfeedface), false, false},
        {"echo reply without token", echo(id, 1, std::nullopt), false, false},
        {"error quoting our request", error(Kind::timeExceeded, id, 1, token), true, true},
        {"error quoting 8 bytes of it", error(Kind::unreachable, id, 1, std::nullopt, 1), true,
         true},
        {"error quoting another identifier", error(Kind::timeExceeded, 0x2456, 1, token), true,
         false},
        {"error quoting another token", error(Kind::tooBig, id, 1, 0xfeedface, 0, 1400), true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument tells whether the reply came from a raw socket: false here, true in
        // the next check.
        EXPECT_EQ(answersOurRequest(c.reply, false, id, token), c.onPingSocket);
        EXPECT_EQ(answersOurRequest(c.reply, true, id, token), c.onRawSocket);
    }
}

}  // namespace
}  // namespace korvel
