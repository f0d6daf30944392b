// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/trace/TracerouteParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Readable failure messages; internal, so that other test files may print these types too.
namespace korvel {
static void PrintTo(const TraceHop& hop, std::ostream* os) {
    *os << "hop " << hop.ttl << ":";
    for (const auto& p : hop.probes) {
        *os << " (" << p.address.value_or("-") << ", ";
        if (p.rtt)
            *os << *p.rtt;
        else
            *os << "-";
        *os << ", " << p.flag.value_or("-") << ")";
    }
}
namespace TracerouteParser {
static void PrintTo(const Target& t, std::ostream* os) {
    *os << "target(" << t.host << ", " << t.address << ")";
}
static void PrintTo(const Other& o, std::ostream* os) {
    *os << "other(\"" << o.text << "\")";
}
}  // namespace TracerouteParser
}  // namespace korvel

namespace {

using namespace korvel;
using namespace korvel::TracerouteParser;

HopProbe at(const char* address, double rtt, std::optional<std::string> flag = std::nullopt) {
    return HopProbe{address, rtt, std::move(flag)};
}
HopProbe bare(double rtt) {
    return HopProbe{std::nullopt, rtt, std::nullopt};
}
HopProbe lost(std::optional<std::string> flag = std::nullopt) {
    return HopProbe{std::nullopt, std::nullopt, flag};
}

struct Case {
    const char* line;
    Line expected;
};

void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.line), c.expected) << "line: \"" << c.line << "\"";
}

TEST(TracerouteParser, WorkedExamples) {
    expectAll({
        {"traceroute to example.net (192.0.2.7), 30 hops max, 52 byte packets",
         Target{"example.net", "192.0.2.7"}},
        {"traceroute6 to 2001:db8::7 (2001:db8::7) from 2001:db8::2, 30 hops max, 12 byte packets",
         Target{"2001:db8::7", "2001:db8::7"}},
        {" 1  192.168.1.1  1.123 ms  0.945 ms  0.901 ms",
         TraceHop{1,
                  {at("192.168.1.1", 1.123), at("192.168.1.1", 0.945), at("192.168.1.1", 0.901)}}},
        {" 2  * * *", TraceHop{2, {lost(), lost(), lost()}}},
        {" 3  10.0.0.1  8.1 ms !H  *  8.4 ms",
         TraceHop{3, {at("10.0.0.1", 8.1, "!H"), lost(), at("10.0.0.1", 8.4)}}},
        {" 4  172.16.0.1  10,2 ms  172.16.0.5  11.0 ms  10.9 ms",
         TraceHop{4, {at("172.16.0.1", 10.2), at("172.16.0.5", 11.0), at("172.16.0.5", 10.9)}}},
        {" 5  fe80::1%en0  0.512 ms", TraceHop{5, {at("fe80::1%en0", 0.512)}}},
        {" 6  router.example (192.0.2.1)  3.0 ms", TraceHop{6, {bare(3.0)}}},
        {" 7  192.0.2.9", Other{"7  192.0.2.9"}},
        {"traceroute: warning: multiple interfaces found",
         Other{"traceroute: warning: multiple interfaces found"}},
        {" 0  10.0.0.1  1.0 ms", Other{"0  10.0.0.1  1.0 ms"}},
        {"", Other{""}},
    });
}

// Lines as the Debian traceroute 2.1.2 prints them (two spaces between fields, a leading space
// before one-digit TTLs, a line end).
TEST(TracerouteParser, DebianTracerouteOutput) {
    expectAll({
        {"traceroute to 127.0.0.1 (127.0.0.1), 30 hops max, 60 byte packets\n",
         Target{"127.0.0.1", "127.0.0.1"}},
        {"traceroute to ::1 (::1), 30 hops max, 80 byte packets\n", Target{"::1", "::1"}},
        {"traceroute to gw.lab (198.18.2.2), 30 hops max, 60 byte packets\n",
         Target{"gw.lab", "198.18.2.2"}},
        {" 1  127.0.0.1  0.515 ms  0.021 ms  0.016 ms\n",
         TraceHop{1, {at("127.0.0.1", 0.515), at("127.0.0.1", 0.021), at("127.0.0.1", 0.016)}}},
        {" 1  198.18.1.1  0.125 ms !H  0.091 ms !H *\n",
         TraceHop{1, {at("198.18.1.1", 0.125, "!H"), at("198.18.1.1", 0.091, "!H"), lost()}}},
        {" 1  198.18.1.1  0.045 ms !X * *\n",
         TraceHop{1, {at("198.18.1.1", 0.045, "!X"), lost(), lost()}}},
        {" 1  2001:2:0:1::1  0.052 ms !X  0.007 ms !X  0.005 ms !X\n",
         TraceHop{1,
                  {at("2001:2:0:1::1", 0.052, "!X"), at("2001:2:0:1::1", 0.007, "!X"),
                   at("2001:2:0:1::1", 0.005, "!X")}}},
        {" 2  * *\n", TraceHop{2, {lost(), lost()}}},
        {" 1  198.18.1.1  0.044 ms *  0.005 ms\r\n",
         TraceHop{1, {at("198.18.1.1", 0.044), lost(), at("198.18.1.1", 0.005)}}},
        {"12  198.18.2.2  1.010 ms  198.18.3.2  1.2 ms\n",
         TraceHop{12, {at("198.18.2.2", 1.010), at("198.18.3.2", 1.2)}}},
        {"no-such-host.invalid: Name or service not known\n",
         Other{"no-such-host.invalid: Name or service not known"}},
        {"Cannot handle \"host\" cmdline arg `no-such-host.invalid' on position 1 (argc 9)\n",
         Other{"Cannot handle \"host\" cmdline arg `no-such-host.invalid' on position 1 (argc 9)"}},
        {"You do not have enough privileges to use this traceroute method.\n",
         Other{"You do not have enough privileges to use this traceroute method."}},
    });
}

TEST(TracerouteParser, HeaderRuleEdges) {
    expectAll({
        // "(" without ")" after it, no "to", "to" as the last piece, a tab instead of a space.
        {"traceroute to example.net (192.0.2.7", Other{"traceroute to example.net (192.0.2.7"}},
        {"traceroute example.net (192.0.2.7)", Other{"traceroute example.net (192.0.2.7)"}},
        {"traceroute to (192.0.2.7)", Other{"traceroute to (192.0.2.7)"}},
        {"traceroute to\texample.net (192.0.2.7)", Other{"traceroute to\texample.net (192.0.2.7)"}},
        {"Traceroute to example.net (192.0.2.7)", Other{"Traceroute to example.net (192.0.2.7)"}},
        // Several spaces, an empty address, and the first "(" / first "to" win.
        {"  traceroute   to   a.b   ()  x", Target{"a.b", ""}},
        {"traceroute to a to b (1.2.3.4) (5.6.7.8)", Target{"a", "1.2.3.4"}},
        {"traceroutex to a (b)", Target{"a", "b"}},
    });
}

TEST(TracerouteParser, HopRuleEdges) {
    expectAll({
        {"256  10.0.0.1  1.0 ms", Other{"256  10.0.0.1  1.0 ms"}},
        {"-3  10.0.0.1  1.0 ms", Other{"-3  10.0.0.1  1.0 ms"}},
        {"x  10.0.0.1  1.0 ms", Other{"x  10.0.0.1  1.0 ms"}},
        {"99999999999999999999  *", Other{"99999999999999999999  *"}},
        {"+3  10.0.0.1  1.0 ms", TraceHop{3, {at("10.0.0.1", 1.0)}}},
        {"255\t*", TraceHop{255, {lost()}}},
        // Only addresses: no probe, so not a hop.
        {"4  10.0.0.1  10.0.0.2", Other{"4  10.0.0.1  10.0.0.2"}},
        // A flag before any probe is ignored; of two flags the second stays; long ones are ignored.
        {"5  !H  10.0.0.1  1 ms  !N  !P", TraceHop{5, {at("10.0.0.1", 1.0, "!P")}}},
        {"5  10.0.0.1  1 ms  !<7>  !F-1500", TraceHop{5, {at("10.0.0.1", 1.0, "!<7>")}}},
        // A number needs "ms" after it; "MS", "1.2ms" and the end of the line do not count.
        {"6  10.0.0.1  1.5 MS  2 ms  3", TraceHop{6, {at("10.0.0.1", 2.0)}}},
        {"6  10.0.0.1  1.5ms  *", TraceHop{6, {lost()}}},
        {"7  1e3 ms  12 ms", TraceHop{7, {bare(1000.0), bare(12.0)}}},
        // A "*" keeps the current address for later times.
        {"8  10.0.0.1  *  2 ms", TraceHop{8, {lost(), at("10.0.0.1", 2.0)}}},
        // Address rule: bracketed, four pieces of at most three digits, IPv4-mapped IPv6.
        {"9  (10.0.0.1)  1 ms", TraceHop{9, {bare(1.0)}}},
        {"9  999.1.1.1  1 ms", TraceHop{9, {at("999.1.1.1", 1.0)}}},
        {"9  1000.1.1.1  1 ms", TraceHop{9, {bare(1.0)}}},
        {"9  10..0.1  1 ms", TraceHop{9, {bare(1.0)}}},
        {"9  ::ffff:10.0.0.1  1 ms", TraceHop{9, {at("::ffff:10.0.0.1", 1.0)}}},
        {"9  fe80::1/64  1 ms", TraceHop{9, {bare(1.0)}}},
        // Times that cannot travel as JSON numbers are not times.
        {"10  10.0.0.1  nan ms  inf ms  1e999 ms  *", TraceHop{10, {lost()}}},
    });
}

TEST(TracerouteParser, WhiteSpaceAndEncoding) {
    expectAll({
        {" \t \r\n", Other{""}},
        // No-break and ideographic spaces are white space too.
        {"\u00a0 3\u3000 10.0.0.1 \u2003 4 ms \u00a0", TraceHop{3, {at("10.0.0.1", 4.0)}}},
        // Ill-formed UTF-8 comes back as U+FFFD.
        {"\xff"
         "abc \xc3",
         Other{"\xef\xbf\xbd"
               "abc \xef\xbf\xbd"}},
    });
}

}  // namespace
