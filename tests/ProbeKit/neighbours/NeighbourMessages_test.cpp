// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/neighbours/NeighbourMessages.h"

#include "support/fakes/NetlinkFixtures.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>

using korvel::IPv4;
using korvel::NeighbourMessages::Batch;
using korvel::NeighbourMessages::CompleteNeighbour;
using korvel::NeighbourMessages::Neighbour;
using korvel::test::neighbour;
using korvel::test::NetlinkBytes;
namespace NeighbourMessages = korvel::NeighbourMessages;

namespace {

// Dereferences the parse result unchecked, so `address` must be a valid IPv4 literal.
CompleteNeighbour entry(const char* address, int index, std::array<std::uint8_t, 6> mac) {
    return {*IPv4::parse(address), index, mac};
}

// Puts each walked entry through `complete` and keeps the accepted ones in their order, so a test
// can compare the list a consumer would end up with.
std::vector<CompleteNeighbour> completeOnes(const Batch& batch) {
    std::vector<CompleteNeighbour> result;
    for (const auto& n : batch.neighbours) {
        if (auto c = NeighbourMessages::complete(n)) result.push_back(*c);
    }
    return result;
}

// Ten messages go in: seven neighbours, a no-op that is skipped, the end mark, and one more
// neighbour that must not be read.
TEST(NeighbourMessages, DumpInSeveralMessagesKeepsOrderAndEndsAtDone) {
    NetlinkBytes dump;
    dump.add(neighbour("198.18.1.1", 2, NUD_REACHABLE, {{0x0a, 0x55, 0x28, 0xd4, 0x2f, 0xbf}}))
        .add(neighbour("198.18.1.98", 2, NUD_INCOMPLETE, std::nullopt))
        .add(neighbour("198.18.1.50", 2, NUD_PERMANENT, {{2, 0, 0, 0, 0, 0x50}}))
        .add(neighbour("224.0.0.1", 2, NUD_NOARP, {{0x01, 0x00, 0x5e, 0, 0, 1}}, RTN_MULTICAST))
        .add(neighbour("198.18.1.50", 3, NUD_STALE, {{2, 0, 0, 0, 0, 0x51}}))
        .add(neighbour("198.18.1.7", 2, NUD_DELAY, {{2, 0, 0, 0, 0, 7}}))
        .add(neighbour("198.18.1.8", 2, NUD_PROBE, {{2, 0, 0, 0, 0, 8}}))
        .message(NLMSG_NOOP, {})
        .done()
        .add(neighbour("198.18.1.9", 2, NUD_PERMANENT, {{2, 0, 0, 0, 0, 9}}));  // after the end

    Batch batch = NeighbourMessages::walk(dump.bytes);
    EXPECT_TRUE(batch.done);
    EXPECT_FALSE(batch.error);
    EXPECT_FALSE(batch.truncated);
    // The walk itself does not filter: the incomplete entry and the multicast one are among the
    // seven.
    ASSERT_EQ(batch.neighbours.size(), 7u);
    // An entry without a link-layer attribute is kept with an empty hardware address; `complete`
    // is what drops it, leaving six below.
    EXPECT_EQ(batch.neighbours[1].hardwareAddress, std::nullopt);
    EXPECT_EQ(batch.neighbours[3].type, RTN_MULTICAST);
    EXPECT_EQ(completeOnes(batch), (std::vector<CompleteNeighbour>{
                                       entry("198.18.1.1", 2, {0x0a, 0x55, 0x28, 0xd4, 0x2f, 0xbf}),
                                       entry("198.18.1.50", 2, {2, 0, 0, 0, 0, 0x50}),
                                       entry("224.0.0.1", 2, {0x01, 0x00, 0x5e, 0, 0, 1}),
                                       entry("198.18.1.50", 3, {2, 0, 0, 0, 0, 0x51}),
                                       entry("198.18.1.7", 2, {2, 0, 0, 0, 0, 7}),
                                       entry("198.18.1.8", 2, {2, 0, 0, 0, 0, 8})}));
}

TEST(NeighbourMessages, OnlyIPv4EntriesWithAUsableHardwareAddressAreComplete) {
    const std::array<std::uint8_t, 6> mac{2, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        Neighbour neighbour;
        bool complete;
    };
    // Changes a copy, so `good` stays intact and each case differs from it in a single field.
    auto with = [](Neighbour n, auto change) {
        change(n);
        return n;
    };
    const Neighbour good = neighbour("198.18.1.1", 2, NUD_REACHABLE, mac).neighbour();
    // State and address are judged separately: a failed entry is refused although its old address
    // is well formed, and a reachable one is refused if its address is all ones, all zero or not
    // six bytes long. The last two cases change either the destination or the family, so neither
    // check can stand in for the other.
    const Case cases[] = {
        {"reachable", good, true},
        {"stale", with(good, [](auto& n) { n.state = NUD_STALE; }), true},
        {"noarp", with(good, [](auto& n) { n.state = NUD_NOARP; }), true},
        {"permanent", with(good, [](auto& n) { n.state = NUD_PERMANENT; }), true},
        {"incomplete", with(good, [](auto& n) { n.state = NUD_INCOMPLETE; }), false},
        {"failed with stale address", with(good, [](auto& n) { n.state = NUD_FAILED; }), false},
        {"no state", with(good, [](auto& n) { n.state = NUD_NONE; }), false},
        {"broadcast",
         with(good, [](auto& n) { n.hardwareAddress = std::vector<std::uint8_t>(6, 0xff); }),
         false},
        {"all zero (lo)",
         with(good, [](auto& n) { n.hardwareAddress = std::vector<std::uint8_t>(6, 0); }), false},
        {"empty address (tun)",
         with(good, [](auto& n) { n.hardwareAddress = std::vector<std::uint8_t>{}; }), false},
        {"short address",
         with(good,
              [](auto& n) {
                  n.hardwareAddress = std::vector<std::uint8_t>{1, 2, 3, 4};
              }),
         false},
        {"long address",
         with(good, [](auto& n) { n.hardwareAddress = std::vector<std::uint8_t>(8, 1); }), false},
        {"no address", with(good, [](auto& n) { n.hardwareAddress.reset(); }), false},
        {"no destination", with(good, [](auto& n) { n.destination.reset(); }), false},
        {"IPv6 destination",
         with(good, [](auto& n) { n.destination = std::vector<std::uint8_t>(16, 1); }), false},
        {"IPv6 family", with(good, [](auto& n) { n.family = AF_INET6; }), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NeighbourMessages::complete(c.neighbour).has_value(), c.complete) << c.name;
    }
}

// The same rules as for IPv4, plus two refusals by destination: a multicast group and the
// unspecified address, both with an otherwise usable state and hardware address.
TEST(NeighbourMessages, OnlyIPv6UnicastEntriesWithAUsableHardwareAddressAreCompleteIPv6) {
    const std::array<std::uint8_t, 6> mac{2, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        Neighbour neighbour;
        // Empty means that `completeIPv6` must refuse the entry.
        std::optional<const char*> address;  // the complete entry's address
    };
    auto with = [](Neighbour n, auto change) {
        change(n);
        return n;
    };
    const Neighbour good = neighbour("2001:2:0:16::1:1", 2, NUD_STALE, mac).neighbour();
    const Case cases[] = {
        {"global, stale", good, "2001:2:0:16::1:1"},
        {"link-local, delay", neighbour("fe80::4b:ff:fe00:701", 2, NUD_DELAY, mac).neighbour(),
         "fe80::4b:ff:fe00:701"},
        {"static", with(good, [](auto& n) { n.state = NUD_PERMANENT; }), "2001:2:0:16::1:1"},
        {"incomplete", with(good, [](auto& n) { n.state = NUD_INCOMPLETE; }), std::nullopt},
        {"failed", with(good, [](auto& n) { n.state = NUD_FAILED; }), std::nullopt},
        {"multicast group",
         neighbour("ff02::1:ff00:1", 2, NUD_NOARP, {{0x33, 0x33, 0xff, 0, 0, 1}}, RTN_MULTICAST)
             .neighbour(),
         std::nullopt},
        {"unspecified", neighbour("::", 2, NUD_NOARP, mac).neighbour(), std::nullopt},
        {"all-zero hardware address",
         with(good, [](auto& n) { n.hardwareAddress = std::vector<std::uint8_t>(6, 0); }),
         std::nullopt},
        {"no hardware address", with(good, [](auto& n) { n.hardwareAddress.reset(); }),
         std::nullopt},
        {"IPv4 destination in an IPv6 entry",
         with(good, [](auto& n) { n.destination = std::vector<std::uint8_t>(4, 1); }),
         std::nullopt},
        {"IPv4 entry", neighbour("198.18.1.1", 2, NUD_REACHABLE, mac).neighbour(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto complete = NeighbourMessages::completeIPv6(c.neighbour);
        // Both sides must agree before going on, because the code below dereferences them. A
        // mismatch ends the whole test, not just this case.
        ASSERT_EQ(complete.has_value(), c.address.has_value());
        if (!complete) continue;
        EXPECT_EQ(complete->address, *korvel::IPv6::parse(*c.address));
        // Index and hardware address are the same in every accepted case, so constants are enough
        // here.
        EXPECT_EQ(complete->interfaceIndex, 2);
        EXPECT_EQ(complete->hardwareAddress, mac);
        // The IPv4 reading refuses what the IPv6 one takes.
        EXPECT_FALSE(NeighbourMessages::complete(c.neighbour));
    }
}

TEST(NeighbourMessages, MalformedNeighbourMessagesAreLeftOutAndTheWalkGoesOn) {
    // A good message placed after each broken one; finding it proves that the walk went on.
    auto tail = neighbour("198.18.1.2", 2, NUD_STALE, {{2, 0, 0, 0, 0, 2}});
    struct Case {
        const char* name;
        NetlinkBytes bytes;
    };
    // The damage is inside the message, so the next one can still be found. An attribute header
    // takes 4 bytes, so a length of 2 cannot even cover itself; `ndmsg` takes 12 bytes and the
    // last payload has 6.
    Case cases[] = {
        {"attribute longer than its message",
         NetlinkBytes().add(
             neighbour("198.18.1.1", 2, NUD_STALE, {{2, 0, 0, 0, 0, 1}}).lengthenLastAttribute(8))},
        {"attribute length below its header",
         NetlinkBytes().add(neighbour("198.18.1.1", 2, NUD_STALE, {{2, 0, 0, 0, 0, 1}})
                                .rawAttribute(NDA_PROBES, 2, {}))},
        {"payload shorter than ndmsg",
         NetlinkBytes().message(RTM_NEWNEIGH, std::vector<std::uint8_t>(6, 0))},
    };
    // Not const, because the tail and the end mark are appended to the case's own bytes.
    for (auto& c : cases) {
        c.bytes.add(tail).done();
        Batch batch = NeighbourMessages::walk(c.bytes.bytes);
        EXPECT_TRUE(batch.done) << c.name;
        EXPECT_FALSE(batch.truncated) << c.name;
        // The broken message is dropped as a whole, not kept with the fields read before the
        // damage. The assertion also guards the index below.
        ASSERT_EQ(batch.neighbours.size(), 1u) << c.name;
        EXPECT_EQ(batch.neighbours[0], tail.neighbour()) << c.name;
    }
}

TEST(NeighbourMessages, ATruncatedMessageEndsTheWalkWithTheEntriesBefore) {
    NetlinkBytes bytes;
    bytes.add(neighbour("198.18.1.1", 2, NUD_STALE, {{2, 0, 0, 0, 0, 1}}))
        .add(neighbour("198.18.1.2", 2, NUD_STALE, {{2, 0, 0, 0, 0, 2}}));
    // Netlink header and `ndmsg` take 16 + 12 = 28 bytes, so cutting up to 20 from the end damages
    // the second message and leaves the first whole.
    for (std::size_t cut : {std::size_t{1}, std::size_t{10}, std::size_t{20}}) {
        auto shortened = bytes.bytes;
        shortened.resize(shortened.size() - cut);
        Batch batch = NeighbourMessages::walk(shortened);
        EXPECT_TRUE(batch.truncated) << cut;
        // Truncated and done are different ends: a caller must not take a cut dump for a finished
        // one.
        EXPECT_FALSE(batch.done) << cut;
        ASSERT_EQ(batch.neighbours.size(), 1u) << cut;
        EXPECT_EQ(batch.neighbours[0].interfaceIndex, 2);
    }
    // A header claiming less than itself would never advance.
    NetlinkBytes zero;
    // An empty message has length 16. On a little-endian machine byte 0 is the low byte of that
    // length, so clearing it gives 0, and a walk stepping by it would loop forever.
    zero.message(RTM_NEWNEIGH, {}).bytes[0] = 0;
    EXPECT_TRUE(NeighbourMessages::walk(zero.bytes).truncated);
    // Empty input is no truncation; it gives the same result as a fresh Batch.
    EXPECT_EQ(NeighbourMessages::walk({}), Batch{});
}

TEST(NeighbourMessages, ErrorMessageEndsTheWalkWithItsErrno) {
    NetlinkBytes bytes;
    bytes.add(neighbour("198.18.1.1", 2, NUD_STALE, {{2, 0, 0, 0, 0, 1}})).error(EBUSY);
    Batch batch = NeighbourMessages::walk(bytes.bytes);
    EXPECT_EQ(batch.error, EBUSY);
    // What was read before the error stays in the batch.
    EXPECT_EQ(batch.neighbours.size(), 1u);

    NetlinkBytes shortError;
    // The error field is a 4-byte int, so a payload of two bytes cannot hold it and counts as
    // truncated.
    shortError.message(NLMSG_ERROR, {1, 2});
    EXPECT_TRUE(NeighbourMessages::walk(shortError.bytes).truncated);

    // Error fields that are no negated errno: a positive value and one that cannot be negated.
    for (int field : {5, std::numeric_limits<int>::min()}) {
        NetlinkBytes malformed;
        malformed.error(0);
        // The error field starts right after the netlink header; `memcpy` writes it there without
        // relying on the buffer's alignment.
        std::memcpy(malformed.bytes.data() + NLMSG_HDRLEN, &field, sizeof field);
        // A valid field holds a negative errno, so 5 is refused. The smallest int has no positive
        // counterpart: negating it would overflow, which is undefined, so it has to be caught
        // first. Both become EPROTO.
        EXPECT_EQ(NeighbourMessages::walk(malformed.bytes).error, EPROTO) << field;
    }
    NetlinkBytes acknowledgement;
    acknowledgement.error(0);
    // A field of 0 is netlink's acknowledgement and is passed on as 0, not turned into EPROTO.
    EXPECT_EQ(NeighbourMessages::walk(acknowledgement.bytes).error, 0);
}

TEST(NeighbourMessages, NotificationsCarryTheirMessageType) {
    NetlinkBytes bytes;
    // The same neighbour is announced and then deleted. The walk keeps both messages in order and
    // does not apply the deletion; telling them apart by `messageType` is left to the caller.
    bytes.add(neighbour("198.18.1.1", 2, NUD_STALE, {{2, 0, 0, 0, 0, 1}}))
        .add(
            neighbour("198.18.1.1", 2, NUD_STALE, {{2, 0, 0, 0, 0, 1}}, RTN_UNICAST, RTM_DELNEIGH));
    Batch batch = NeighbourMessages::walk(bytes.bytes);
    ASSERT_EQ(batch.neighbours.size(), 2u);
    EXPECT_EQ(batch.neighbours[0].messageType, RTM_NEWNEIGH);
    EXPECT_EQ(batch.neighbours[1].messageType, RTM_DELNEIGH);
    // Notifications have no end mark, so a complete batch of them is still not done.
    EXPECT_FALSE(batch.done);
}

}  // namespace
