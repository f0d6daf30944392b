// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel {
namespace {

using Command = AgentRequest::Command;
using Kind = AgentEvent::Kind;

// Pins the JSON lines that carry requests and events, byte for byte. Two tables pair literal lines
// with the values they stand for, and each pair is tested in both directions, since a key
// misspelled alike in encoder and decoder would survive a mere round trip. In the expected lines,
// keys are sorted by name and unset optionals are left out. The remaining tests mark the borders:
// what decoding tolerates, what makes it return nothing, which values cannot be encoded, and how
// enumeration cases are spelled.
AgentEvent makeEvent(std::string id, Kind kind) {
    AgentEvent event;
    event.id = std::move(id);
    event.event = kind;
    return event;
}

// The line is kept without its line feed. encodeLine adds one, so the test appends "\n" before it
// compares, while decode gets the line as it stands here.
struct RequestLine {
    std::string line;
    AgentRequest request;
};

// The tests unpack this pair, like RequestLine, with structured bindings, which go by position:
// swapping the two fields would swap the names in the loops.
struct EventLine {
    std::string line;
    AgentEvent event;
};

// Sparse rows such as p2 prove that unset fields leave no trace in the line; full rows such as p1
// and s1 fix the spelling and place of the optional keys.
std::vector<RequestLine> exampleRequests() {
    // Designated initialisers have to follow the order in which AgentRequest declares its fields.
    // That is not the order in the line: id comes before cmd here, but "cmd" before "id" in the
    // JSON.
    AgentRequest trace{.id = "t1",
                       .cmd = Command::trace,
                       .host = "192.0.2.7",
                       .maxHops = 30,
                       .queries = 3,
                       .mode = TraceMode::icmp};
    // False is not the same as unset: p1 writes "ipv6":false, while p2 has no such key. Fields of
    // floating type keep a decimal point even for whole values, so the timeout of 5 in s1 appears
    // as 5.0, whereas the integer concurrency appears as 256.
    return {
        {R"({"cmd":"hello","id":"1"})", {.id = "1", .cmd = Command::hello}},
        {R"({"cmd":"trace","host":"192.0.2.7","id":"t1","maxHops":30,"mode":"icmp","queries":3})",
         trace},
        {R"({"cmd":"cancel","id":"t1"})", {.id = "t1", .cmd = Command::cancel}},
        {R"({"cmd":"arp","id":"a1","network":"192.168.1.0/24"})",
         {.id = "a1", .cmd = Command::arp, .network = "192.168.1.0/24"}},
        {R"({"cmd":"neighbours","id":"n1"})", {.id = "n1", .cmd = Command::neighbours}},
        {R"({"cmd":"watch","id":"w1"})", {.id = "w1", .cmd = Command::watch}},
        {R"({"cmd":"neighbours","id":"n2","interface":"eth0"})",
         {.id = "n2", .cmd = Command::neighbours, .interface = "eth0"}},
        {R"({"cmd":"trace","host":"h","id":"t","ipv6":true,"maxHops":5,"mode":"udp","network":"n","queries":2})",
         {.id = "t",
          .cmd = Command::trace,
          .host = "h",
          .maxHops = 5,
          .queries = 2,
          .mode = TraceMode::udp,
          .ipv6 = true,
          .network = "n"}},
        {R"({"cmd":"ping","count":5,"host":"192.0.2.7","id":"p1","interval":0.2,"ipv6":false,"size":56,"timeout":2.5,"ttl":64})",
         {.id = "p1",
          .cmd = Command::ping,
          .host = "192.0.2.7",
          .ipv6 = false,
          .count = 5,
          .interval = 0.2,
          .size = 56,
          .ttl = 64,
          .timeout = 2.5}},
        {R"({"cmd":"ping","host":"h","id":"p2"})", {.id = "p2", .cmd = Command::ping, .host = "h"}},
        {R"({"cmd":"mtu","host":"192.0.2.7","id":"m1","maximum":1500})",
         {.id = "m1", .cmd = Command::mtu, .host = "192.0.2.7", .maximum = 1500}},
        {R"({"all":true,"banners":false,"cmd":"scan","concurrency":256,"host":"192.0.2.7","id":"s1","ports":"22,80,8000-8100","timeout":5.0})",
         {.id = "s1",
          .cmd = Command::scan,
          .host = "192.0.2.7",
          .timeout = 5,
          .ports = "22,80,8000-8100",
          .concurrency = 256,
          .banners = false,
          .all = true}},
        {R"({"cmd":"scan","host":"h","id":"s2","ports":"web"})",
         {.id = "s2", .cmd = Command::scan, .host = "h", .ports = "web"}},
    };
}

// Builds the events first and pairs them with their lines at the end. The codec transports values
// without judging them, so the samples need to be distinguishable rather than plausible.
std::vector<EventLine> exampleEvents() {
    AgentEvent hello = makeEvent("1", Kind::hello);
    hello.name = "Werkstatt";
    hello.system = "Version 15.3 (Build 24D60)";
    hello.version = 1;

    AgentEvent target = makeEvent("t1", Kind::target);
    target.host = "192.0.2.7";
    target.address = "192.0.2.7";

    AgentEvent hop = makeEvent("t1", Kind::hop);
    // The empty probe in the middle is written as {} and keeps its place, so the third probe stays
    // third. 8.1 has no exact binary form, yet the line expects those two digits and no tail of
    // rounding error.
    hop.hop = TraceHop{3,
                       {{.address = "10.0.0.1", .rtt = 8.1, .flag = "!H"},
                        {},
                        {.address = "10.0.0.1", .rtt = 8.4}}};

    AgentEvent name = makeEvent("t1", Kind::name);
    name.address = "10.0.0.1";
    // The hop is sent for its number alone. Its empty probe list must still appear as "probes":[],
    // because decoding refuses a hop that lacks the key.
    name.hop = TraceHop{3, {}};
    name.hostname = "gw.lan";

    AgentEvent error = makeEvent("a1", Kind::error);
    error.message = "Ungültiges Netz.";

    AgentEvent arp = makeEvent("a1", Kind::arp);
    // The three entries cover the three states of responds: true, false and unset. The last must
    // leave the key out and not fall back to false.
    arp.entries = std::vector<ARPRecord>{
        {.ip = "192.168.1.1", .mac = "aa:bb:cc:dd:ee:ff", .interface = "en0", .responds = true},
        {.ip = "192.168.1.2", .mac = "00:11:22:33:44:55", .responds = false},
        {.ip = "192.168.1.3", .mac = "00:11:22:33:44:56"},
    };

    // The same hello with one more field: both forms must work, so a hello without a list of
    // requests stays valid.
    AgentEvent toolkitHello = hello;
    toolkitHello.requests = std::vector<std::string>{"trace", "arp", "ping", "mtu", "scan"};

    AgentEvent reply = makeEvent("p1", Kind::sample);
    // Which optionals are set depends on the outcome: this reply has a ttl, the tooBig sample has
    // an mtu instead, and the timeout has nothing beyond its number and outcome.
    reply.sample = PingSampleRecord{
        .seq = 1, .outcome = "echoReply", .from = "192.0.2.7", .rtt = 0.25, .ttl = 64};
    AgentEvent tooBig = makeEvent("p1", Kind::sample);
    tooBig.sample = PingSampleRecord{
        .seq = 2, .outcome = "tooBig", .from = "198.18.0.1", .rtt = 1.5, .mtu = 1400};
    AgentEvent lost = makeEvent("p1", Kind::sample);
    lost.sample = PingSampleRecord{.seq = 3, .outcome = "timeout"};
    AgentEvent pingSummary = makeEvent("p1", Kind::summary);
    pingSummary.host = "h";
    pingSummary.address = "192.0.2.7";
    // The figures are passed on as given and not recomputed: one reply to three pings would not be
    // a loss of 0.5. The hops value of 0 is set and must be written, not dropped as if it were
    // missing.
    pingSummary.statistics = PingStatisticsRecord{.sent = 3,
                                                  .received = 1,
                                                  .loss = 0.5,
                                                  .min = 0.25,
                                                  .avg = 0.25,
                                                  .max = 0.25,
                                                  .ttl = 64,
                                                  .hops = 0};
    AgentEvent lostSummary = makeEvent("p2", Kind::summary);
    // Loss is a fraction, so 1 means that everything was lost, and it is written as 1.0. With no
    // reply there are no times, and min, avg and max are absent from the line.
    lostSummary.statistics = PingStatisticsRecord{.sent = 2, .received = 0, .loss = 1};

    AgentEvent step = makeEvent("m1", Kind::step);
    step.step = MTUStepRecord{1500, false};
    AgentEvent result = makeEvent("m1", Kind::result);
    // Filled by position: size found, overhead, maximum. The line sorts the same values as
    // maximum, mtu, overhead, so three different numbers are needed to expose a mix-up.
    result.pathMTU = PathMTURecord{1400, 28, 1500};

    AgentEvent open = makeEvent("s1", Kind::port);
    open.port = PortRecord{
        .port = 22, .state = "open", .ms = 0.5, .service = "ssh", .banner = "SSH-2.0-OpenSSH_9.2"};
    AgentEvent closed = makeEvent("s1", Kind::port);
    // A port that did not open has just its number and state; time, service and banner stay out of
    // the line.
    closed.port = PortRecord{.port = 23, .state = "refused"};
    AgentEvent progress = makeEvent("s1", Kind::progress);
    progress.progress = ScanProgressRecord{16, 1024};
    AgentEvent scanSummary = makeEvent("s1", Kind::summary);
    scanSummary.host = "h";
    // The outcomes add up to the ports scanned: 1 + 1000 + 20 + 2 + 1 = 1024.
    scanSummary.scan = ScanSummaryRecord{.ports = 1024,
                                         .open = 1,
                                         .closed = 1000,
                                         .filtered = 20,
                                         .unreachable = 2,
                                         .notTried = 1,
                                         .seconds = 1.25};

    // Uses the same entries field as the arp event, so the event kind is what tells the two apart.
    // IPv6 addresses pass through in their short form.
    AgentEvent neighbours = makeEvent("n1", Kind::neighbours);
    neighbours.entries = std::vector<ARPRecord>{
        {.ip = "2001:db8::1:1", .mac = "02:4b:00:00:07:01", .interface = "eth0", .responds = true},
        {.ip = "fe80::4b:ff:fe00:801",
         .mac = "02:4b:00:00:08:01",
         .interface = "eth0",
         .responds = false},
    };

    AgentEvent watching = makeEvent("w1", Kind::watching);
    // By position the networks come first and the interval second, whereas the line sorts "every"
    // before "networks".
    watching.watching = WatchingRecord{{"192.168.1.0/24", "10.0.0.0/20"}, 900};
    AgentEvent joined = makeEvent("w1", Kind::change);
    joined.change = WatchChangeRecord{.kind = "joined",
                                      .network = "192.168.1.0/24",
                                      .ip = "192.168.1.20",
                                      .mac = "02:4b:00:00:00:14"};
    AgentEvent newMAC = makeEvent("w1", Kind::change);
    // Here mac is the new address and oldMAC the one it replaces, ending in 15 and 14.
    newMAC.change = WatchChangeRecord{.kind = "new-mac",
                                      .network = "192.168.1.0/24",
                                      .ip = "192.168.1.20",
                                      .mac = "02:4b:00:00:00:15",
                                      .oldMAC = "02:4b:00:00:00:14",
                                      .name = "drucker"};
    AgentEvent moved = makeEvent("w1", Kind::change);
    // The present address is in ip and the earlier one in from: the device went from .20 to .21.
    // No MAC is set, so the line has none.
    moved.change = WatchChangeRecord{.kind = "moved",
                                     .network = "192.168.1.0/24",
                                     .ip = "192.168.1.21",
                                     .from = "192.168.1.20",
                                     .name = "nas",
                                     .oldName = "nas-alt"};

    // The hello rows use the delimiter j because their text contains a closing parenthesis
    // followed by a quote, after "24D60", which would end a plain raw string early.
    return {
        {R"({"event":"watching","id":"w1","watching":{"every":900,"networks":["192.168.1.0/24","10.0.0.0/20"]}})",
         watching},
        {R"({"change":{"ip":"192.168.1.20","kind":"joined","mac":"02:4b:00:00:00:14","network":"192.168.1.0/24"},"event":"change","id":"w1"})",
         joined},
        {R"({"change":{"ip":"192.168.1.20","kind":"new-mac","mac":"02:4b:00:00:00:15","name":"drucker","network":"192.168.1.0/24","oldMAC":"02:4b:00:00:00:14"},"event":"change","id":"w1"})",
         newMAC},
        {R"({"change":{"from":"192.168.1.20","ip":"192.168.1.21","kind":"moved","name":"nas","network":"192.168.1.0/24","oldName":"nas-alt"},"event":"change","id":"w1"})",
         moved},
        {R"j({"event":"hello","id":"1","name":"Werkstatt","system":"Version 15.3 (Build 24D60)","version":1})j",
         hello},
        {R"j({"event":"hello","id":"1","name":"Werkstatt","requests":["trace","arp","ping","mtu","scan"],"system":"Version 15.3 (Build 24D60)","version":1})j",
         toolkitHello},
        {R"({"event":"sample","id":"p1","sample":{"from":"192.0.2.7","outcome":"echoReply","rtt":0.25,"seq":1,"ttl":64}})",
         reply},
        {R"({"event":"sample","id":"p1","sample":{"from":"198.18.0.1","mtu":1400,"outcome":"tooBig","rtt":1.5,"seq":2}})",
         tooBig},
        {R"({"event":"sample","id":"p1","sample":{"outcome":"timeout","seq":3}})", lost},
        {R"({"address":"192.0.2.7","event":"summary","host":"h","id":"p1","statistics":{"avg":0.25,"hops":0,"loss":0.5,"max":0.25,"min":0.25,"received":1,"sent":3,"ttl":64}})",
         pingSummary},
        {R"({"event":"summary","id":"p2","statistics":{"loss":1.0,"received":0,"sent":2}})",
         lostSummary},
        {R"({"event":"step","id":"m1","step":{"fits":false,"size":1500}})", step},
        {R"({"event":"result","id":"m1","pathMTU":{"maximum":1500,"mtu":1400,"overhead":28}})",
         result},
        {R"({"event":"port","id":"s1","port":{"banner":"SSH-2.0-OpenSSH_9.2","ms":0.5,"port":22,"service":"ssh","state":"open"}})",
         open},
        {R"({"event":"port","id":"s1","port":{"port":23,"state":"refused"}})", closed},
        {R"({"event":"progress","id":"s1","progress":{"done":16,"total":1024}})", progress},
        {R"({"event":"summary","host":"h","id":"s1","scan":{"closed":1000,"filtered":20,"notTried":1,"open":1,"ports":1024,"seconds":1.25,"unreachable":2}})",
         scanSummary},
        {R"({"address":"192.0.2.7","event":"target","host":"192.0.2.7","id":"t1"})", target},
        {R"({"event":"hop","hop":{"probes":[{"address":"10.0.0.1","flag":"!H","rtt":8.1},{},{"address":"10.0.0.1","rtt":8.4}],"ttl":3},"id":"t1"})",
         hop},
        {R"({"address":"10.0.0.1","event":"name","hop":{"probes":[],"ttl":3},"hostname":"gw.lan","id":"t1"})",
         name},
        {R"({"event":"error","id":"a1","message":"Ungültiges Netz."})", error},
        {R"({"event":"done","id":"a1"})", makeEvent("a1", Kind::done)},
        {R"({"entries":[{"interface":"en0","ip":"192.168.1.1","mac":"aa:bb:cc:dd:ee:ff","responds":true},{"ip":"192.168.1.2","mac":"00:11:22:33:44:55","responds":false},{"ip":"192.168.1.3","mac":"00:11:22:33:44:56"}],"event":"arp","id":"a1"})",
         arp},
        {R"({"entries":[{"interface":"eth0","ip":"2001:db8::1:1","mac":"02:4b:00:00:07:01","responds":true},{"interface":"eth0","ip":"fe80::4b:ff:fe00:801","mac":"02:4b:00:00:08:01","responds":false}],"event":"neighbours","id":"n1"})",
         neighbours},
        {R"({"entries":[],"event":"neighbours","id":"n2"})",
         [] {
             AgentEvent empty = makeEvent("n2", Kind::neighbours);
             // A list that is present but empty differs from no list: it must be written as
             // "entries":[] so that the reader can tell "nothing found" from "not stated".
             empty.entries = std::vector<ARPRecord>{};
             return empty;
         }()},
    };
}

TEST(AgentCoding, RequestsEncodeToTheExactLinesAndDecodeBack) {
    for (const auto& [line, request] : exampleRequests()) {
        SCOPED_TRACE(line);
        // encodeLine yields an optional. A failed encoding is empty, never equals the text, and so
        // fails here without a separate check.
        EXPECT_EQ(AgentCoding::encodeLine(request), line + "\n");
        EXPECT_EQ(AgentCoding::decode<AgentRequest>(line), request);
    }
}

TEST(AgentCoding, EventsEncodeToTheExactLinesAndDecodeBack) {
    for (const auto& [line, event] : exampleEvents()) {
        SCOPED_TRACE(line);
        EXPECT_EQ(AgentCoding::encodeLine(event), line + "\n");
        // This comparison covers the nested records too, so a value dropped while decoding a probe
        // or an entry shows up even when the line itself was encoded correctly.
        EXPECT_EQ(AgentCoding::decode<AgentEvent>(line), event);
    }
}

TEST(AgentCoding, DecodingAcceptsAnyKeyOrderUnknownKeysAndNullOptionals) {
    // One expected value serves the four lines, which shows that an explicit null and a missing
    // key decode alike. The last line has blanks, a tab and a carriage return around the object,
    // so a line that ended in CR LF still decodes.
    AgentRequest expected{.id = "t1", .cmd = Command::trace, .host = "nas.lan", .maxHops = 30};
    for (
        std::string line : {
            R"({"maxHops":30,"host":"nas.lan","cmd":"trace","id":"t1"})",
            R"({"id":"t1","cmd":"trace","host":"nas.lan","maxHops":30,"extra":{"x":[1,2]},"v":null})",
            R"({"id":"t1","cmd":"trace","host":"nas.lan","maxHops":30,"mode":null,"ipv6":null,"queries":null,"network":null})",
            " \t{\"id\":\"t1\",\"cmd\":\"trace\",\"host\":\"nas.lan\",\"maxHops\":30} \r",
        }) {
        SCOPED_TRACE(line);
        EXPECT_EQ(AgentCoding::decode<AgentRequest>(line), expected);
    }

    AgentEvent hop = makeEvent("t1", Kind::hop);
    // The tolerance holds inside nested objects as well: an unknown "x" is skipped and a null
    // address counts as unset, which makes the second probe equal to {}. A whole number such as 8
    // is accepted for a floating field.
    hop.hop = TraceHop{2, {{.address = "10.0.0.1", .rtt = 8.0}, {}}};
    EXPECT_EQ(
        AgentCoding::decode<AgentEvent>(
            R"({"id":"t1","event":"hop","hop":{"ttl":2,"probes":[{"rtt":8,"address":"10.0.0.1","flag":null,"x":1},{"address":null}]},"entries":null})"),
        hop);
}

// The runner clamps them; refusing the line instead would leave the client without any answer.
TEST(AgentCoding, TraceCountsBeyond32BitsDecodeUnchanged) {
    // The {} in a row stands for a count that must stay unset. 4294967296 is 2^32, which a cut to
    // 32 bits would turn into 0, and 3000000000 lies above the 32-bit signed maximum of
    // 2147483647. The last row takes both ends of the 64-bit range.
    struct Case {
        std::string line;
        std::optional<std::int64_t> maxHops, queries;
    };
    for (
        const auto& [line, maxHops, queries] : std::vector<Case>{
            {R"({"cmd":"trace","id":"1","queries":3000000000})", {}, 3000000000},
            {R"({"cmd":"trace","id":"1","queries":-3000000000})", {}, -3000000000},
            {R"({"cmd":"trace","id":"1","maxHops":4294967296})", 4294967296, {}},
            {R"({"cmd":"trace","id":"1","maxHops":9223372036854775807,"queries":-9223372036854775808})",
             INT64_MAX, INT64_MIN},
        }) {
        SCOPED_TRACE(line);
        auto request = AgentCoding::decode<AgentRequest>(line);
        // Ends the test before the dereferences below if the line was refused.
        ASSERT_TRUE(request);
        EXPECT_EQ(request->maxHops, maxHops);
        EXPECT_EQ(request->queries, queries);
    }
}

TEST(AgentCoding, RejectsRequestsThatAreMalformedIncompleteOrMistyped) {
    // Null is tolerated for optional fields but not for id or cmd. No type is converted: "30" is
    // not a number and 1 is not a boolean. Integers go by notation, so 30.0 and 3e1 are refused
    // although their value is whole. 9223372036854775808 is one more than a signed 64-bit integer
    // holds. The last row is an ordinary literal because a raw one would keep \xff as four
    // characters instead of one byte.
    for (std::string line : {
             R"()",
             R"(  )",
             R"({"cmd":"hello","id":"1")",
             R"({"cmd":"hello","id":"1"} x)",
             R"([{"cmd":"hello","id":"1"}])",
             R"("hello")",
             R"({"cmd":"hello"})",
             R"({"id":"1"})",
             R"({"cmd":"hello","id":null})",
             R"({"cmd":null,"id":"1"})",
             R"({"cmd":"reboot","id":"1"})",
             R"({"cmd":"ping","id":"1","count":"5"})",
             R"({"cmd":"ping","id":"1","interval":"1"})",
             R"({"cmd":"scan","id":"1","ports":[22]})",
             R"({"cmd":"scan","id":"1","banners":"no"})",
             R"({"cmd":"mtu","id":"1","maximum":1400.5})",
             R"({"cmd":"Hello","id":"1"})",
             R"({"cmd":"hello","id":1})",
             R"({"cmd":"trace","id":"1","maxHops":"30"})",
             R"({"cmd":"trace","id":"1","maxHops":30.5})",
             R"({"cmd":"trace","id":"1","maxHops":30.0})",
             R"({"cmd":"trace","id":"1","maxHops":3e1})",
             R"({"cmd":"trace","id":"1","maxHops":true})",
             R"({"cmd":"trace","id":"1","queries":9223372036854775808})",
             R"({"cmd":"trace","id":"1","queries":18446744073709551616})",
             R"({"cmd":"trace","id":"1","maxHops":-9223372036854775809})",
             R"({"cmd":"trace","id":"1","mode":"tcp"})",
             R"({"cmd":"trace","id":"1","mode":1})",
             R"({"cmd":"trace","id":"1","ipv6":"true"})",
             R"({"cmd":"trace","id":"1","ipv6":1})",
             R"({"cmd":"trace","id":"1","host":["a"]})",
             R"({"cmd":"arp","id":"1","network":{}})",
             "{\"cmd\":\"hello\",\"id\":\"\xff\"}",
         }) {
        SCOPED_TRACE(line);
        EXPECT_EQ(AgentCoding::decode<AgentRequest>(line), std::nullopt);
    }
}

TEST(AgentCoding, RejectsEventsWithMistypedNestedValues) {
    // A single bad value deep inside rejects the whole event; there is no partial result. A hop
    // needs both ttl and probes, and an entry needs its mac. A probe may have null fields, as
    // accepted earlier, but may not itself be null.
    for (
        std::string line : {
            R"({"event":"done"})",
            R"({"event":"finished","id":"x"})",
            R"({"event":"hello","id":"x","version":"1"})",
            R"({"event":"hop","id":"x","hop":{"probes":[]}})",
            R"({"event":"hop","id":"x","hop":{"ttl":3}})",
            R"({"event":"hop","id":"x","hop":{"ttl":3.5,"probes":[]}})",
            R"({"event":"hop","id":"x","hop":{"ttl":3,"probes":[null]}})",
            R"({"event":"hop","id":"x","hop":{"ttl":3,"probes":[{"rtt":"8.1"}]}})",
            R"({"event":"hop","id":"x","hop":{"ttl":3,"probes":{}}})",
            R"({"event":"hop","id":"x","hop":[]})",
            R"({"event":"arp","id":"x","entries":[{"ip":"192.168.1.1"}]})",
            R"({"event":"arp","id":"x","entries":[{"ip":"192.168.1.1","mac":"a","responds":"yes"}]})",
            R"({"event":"arp","id":"x","entries":{"ip":"192.168.1.1","mac":"a"}})",
            R"({"event":"error","id":"x","message":7})",
        }) {
        SCOPED_TRACE(line);
        EXPECT_EQ(AgentCoding::decode<AgentEvent>(line), std::nullopt);
    }
}

TEST(AgentCoding, NonFiniteRoundTripTimeFailsEncoding) {
    for (double rtt :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        AgentEvent event = makeEvent("t1", Kind::hop);
        // JSON has no notation for NaN or infinity. The first probe is valid, so the test shows
        // that one bad value fails the complete line instead of being left out or written as null.
        event.hop = TraceHop{1, {{.address = "10.0.0.1", .rtt = 1.0}, {.rtt = rtt}}};
        EXPECT_EQ(AgentCoding::encodeLine(event), std::nullopt);
    }
}

TEST(AgentCoding, TextIsEscapedAndSurvivesTheRoundTrip) {
    AgentEvent event = makeEvent("q\"\\/\n", Kind::error);
    // The zero byte is appended as a character, because inside the literal it would end the text
    // when the string is built from it. The emoji takes four bytes in UTF-8, beside the two of ä
    // and the three of €.
    event.message = std::string("tab\tbell\x07 nul") + '\0' + "ä€😀";
    auto line = AgentCoding::encodeLine(event);
    ASSERT_TRUE(line);
    // Messages are separated by line feeds, so one left unescaped in the id would cut this message
    // in two. Its sole permitted place is the last byte.
    EXPECT_EQ(line->find('\n'), line->size() - 1) << "a line feed inside text must be escaped";
    // The line is decoded with its line feed still attached, so a caller need not strip it first.
    EXPECT_EQ(AgentCoding::decode<AgentEvent>(*line), event);
}

TEST(AgentCoding, BrokenUTF8IsReplacedInsteadOfFailingTheEvent) {
    AgentEvent event = makeEvent("1", Kind::hello);
    event.name =
        "Werk\xff"
        "statt";
    // EF BF BD is U+FFFD, the replacement character, and it stands in for the one bad byte while
    // the text around it survives. Decoding is stricter: a request with the same byte is refused.
    EXPECT_EQ(AgentCoding::encodeLine(event),
              "{\"event\":\"hello\",\"id\":\"1\",\"name\":\"Werk\xEF\xBF\xBDstatt\"}\n");
}

// Every case has exactly its text, and the text reads back as that case: a row missing from an
// enumeration's table, or two rows with one text, fails here.
TEST(AgentCoding, RawTextsOfEveryCaseAreExactAndRoundTrip) {
    const std::vector<std::pair<TraceMode, std::string_view>> modes{{TraceMode::icmp, "icmp"},
                                                                    {TraceMode::udp, "udp"}};
    for (const auto& [mode, text] : modes) {
        // Both directions are checked, since two cases sharing one text could each still produce
        // it, but reading it back can give only one of them.
        EXPECT_EQ(rawText(mode), text);
        EXPECT_EQ(fromRawText<TraceMode>(text), mode);
    }
    const std::vector<std::pair<Command, std::string_view>> commands{
        {Command::hello, "hello"}, {Command::trace, "trace"},
        {Command::arp, "arp"},     {Command::cancel, "cancel"},
        {Command::ping, "ping"},   {Command::mtu, "mtu"},
        {Command::scan, "scan"},   {Command::neighbours, "neighbours"}};
    for (const auto& [command, text] : commands) {
        EXPECT_EQ(rawText(command), text);
        EXPECT_EQ(fromRawText<Command>(text), command);
    }
    const std::vector<std::pair<Kind, std::string_view>> kinds{
        {Kind::hello, "hello"},       {Kind::target, "target"},
        {Kind::hop, "hop"},           {Kind::name, "name"},
        {Kind::arp, "arp"},           {Kind::done, "done"},
        {Kind::error, "error"},       {Kind::sample, "sample"},
        {Kind::summary, "summary"},   {Kind::step, "step"},
        {Kind::result, "result"},     {Kind::port, "port"},
        {Kind::progress, "progress"}, {Kind::neighbours, "neighbours"}};
    for (const auto& [kind, text] : kinds) {
        EXPECT_EQ(rawText(kind), text);
        EXPECT_EQ(fromRawText<Kind>(text), kind);
    }
    // The match is case-sensitive, and a text that fits no case gives an empty result rather than
    // some default kind.
    EXPECT_EQ(fromRawText<Kind>("ERROR"), std::nullopt);
    EXPECT_EQ(fromRawText<Command>(""), std::nullopt);
}

}  // namespace
}  // namespace korvel
