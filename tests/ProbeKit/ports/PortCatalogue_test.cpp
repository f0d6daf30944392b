// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ports/PortLink.h"
#include "ProbeKit/ports/PortList.h"
#include "ProbeKit/ports/PortPreset.h"
#include "ProbeKit/ports/PortService.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace korvel {
namespace {

using Ports = std::vector<std::uint16_t>;

// Both ends are included, so range(8000, 8010) holds 11 ports. The size is computed in int and
// unsigned int, not in 16 bits, so range(1, 65535) would still give 65535 elements. The caller
// must pass first <= last; a reversed pair would wrap to a huge size.
Ports range(std::uint16_t first, std::uint16_t last) {
    Ports ports(last - first + 1u);
    std::iota(ports.begin(), ports.end(), first);
    return ports;
}

TEST(PortService, NamesEveryRowExactlyAndNothingElse) {
    // The exact row count backs up the samples below: a row added to or removed from the table
    // changes this number even if no sample touches it.
    EXPECT_EQ(PortService::names().size(), 94u);
    struct Case {
        std::uint16_t port;
        // No value means the port must have no name at all, which is different from an empty name.
        std::optional<std::string> name;
    };
    // The samples check exact spelling and case. The last three rows must have no name: the lowest
    // port, 8444 (written as 8443 + 1), and the highest port.
    for (const auto& [port, name] : std::vector<Case>{{20, "FTP-Data"},
                                                      {873, "rsync"},
                                                      {5000, "UPnP/HTTP"},
                                                      {8080, "HTTP-Proxy"},
                                                      {8123, "Home Assistant"},
                                                      {8291, "MikroTik Winbox"},
                                                      {8729, "MikroTik API-TLS"},
                                                      {51820, "WireGuard"},
                                                      {1, std::nullopt},
                                                      {8443 + 1, std::nullopt},
                                                      {65535, std::nullopt}}) {
        EXPECT_EQ(PortService::name(port), name) << port;
    }
    int httpAlt = 0;
    // Each match adds 1, as the comparison yields a bool. Seven ports share this name, so a name
    // does not identify a single port.
    for (const auto& [port, name] : PortService::names()) httpAlt += name == "HTTP-Alt";
    EXPECT_EQ(httpAlt, 7);
}

TEST(PortPreset, ListsAreAscendingWithTheirSizesAndRawValuesRoundTrip) {
    struct Case {
        PortPreset preset;
        const char* raw;
        std::size_t size;
        // The lowest and highest port of the list, compared with its front and back.
        std::uint16_t first, last;
    };
    // For wellKnown the checks together fix the whole list: 1024 strictly ascending integers that
    // start at 1 and end at 1024 can only be every port from 1 to 1024. The other presets are
    // pinned by size and ends.
    for (const auto& c : std::vector<Case>{{PortPreset::common, "common", 25, 21, 9100},
                                           {PortPreset::web, "web", 14, 80, 9090},
                                           {PortPreset::admin, "admin", 14, 22, 10000},
                                           {PortPreset::databases, "databases", 8, 1433, 27017},
                                           {PortPreset::mail, "mail", 7, 25, 995},
                                           {PortPreset::wellKnown, "wellKnown", 1024, 1, 1024}}) {
        auto ports = PortPresets::ports(c.preset);
        EXPECT_EQ(ports.size(), c.size) << c.raw;
        EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end())) << c.raw;
        // is_sorted accepts equal neighbours, so this second check is what rules out duplicates.
        // It looks at adjacent elements only, which is enough because equal ports in a sorted list
        // stand side by side.
        EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end()) << c.raw;
        EXPECT_EQ(ports.front(), c.first) << c.raw;
        EXPECT_EQ(ports.back(), c.last) << c.raw;
        EXPECT_EQ(PortPresets::rawValue(c.preset), c.raw);
        EXPECT_EQ(PortPresets::fromRawValue(c.raw), c.preset);
    }
    // Raw values match by exact case: "common" and "wellKnown" are accepted above, while these two
    // spellings give no preset instead of a nearest match.
    EXPECT_EQ(PortPresets::fromRawValue("Common"), std::nullopt);
    EXPECT_EQ(PortPresets::fromRawValue("wellknown"), std::nullopt);
    // The one preset spelled out in full, so a wrong port in the middle of the list is caught here
    // too.
    EXPECT_EQ(PortPresets::ports(PortPreset::mail), (Ports{25, 110, 143, 465, 587, 993, 995}));
}

TEST(PortList, ParsesTheTypedForms) {
    struct Case {
        std::string text;
        // No value means the whole text is refused. One bad item is enough: "80,abc" gives
        // nothing, not a list with 80.
        std::optional<Ports> ports;
    };
    // Accepted text comes back ascending and without duplicates, whatever order it was typed in.
    // The limit of 10000 counts distinct ports: "1-5000, 2000-9000" names 12001 ports but only
    // 9000 different ones and passes, while "1-5000,5001-10001" makes 10001 and fails. The literal
    // with hex escapes is split before "24" and "25" because a hex escape would otherwise swallow
    // the digits that follow it. The twenty-digit number does not fit in 64 bits and must be
    // refused, not wrapped into a valid port.
    for (const auto& [text, ports] : std::vector<Case>{
             {"22, 80;443 8080", Ports{22, 80, 443, 8080}},
             {"80,80,80", Ports{80}},
             {"443,22", Ports{22, 443}},
             {"8000-8010", range(8000, 8010)},
             {"10-10", Ports{10}},
             {"+22,+20-+21", Ports{20, 21, 22}},
             {"\t22\n\r\v\f23\xe2\x80\xa8"
              "24\xc2\xa0"
              "25\xe3\x80\x80",
              Ports{22, 23, 24, 25}},
             {" ,;65535;; ", Ports{65535}},
             {"1-10000", range(1, 10000)},
             {"1-5000, 2000-9000", range(1, 9000)},
             {"20-10", std::nullopt},
             {"0", std::nullopt},
             {"0-5", std::nullopt},
             {"65536", std::nullopt},
             {"99999999999999999999", std::nullopt},
             {"80-", std::nullopt},
             {"-80", std::nullopt},
             {"-", std::nullopt},
             {"1-2-3", std::nullopt},
             {"abc", std::nullopt},
             {"80,abc", std::nullopt},
             {"++80", std::nullopt},
             {"8O", std::nullopt},
             {"1-10001", std::nullopt},
             {"1-5000,5001-10001", std::nullopt},
             {"", std::nullopt},
             {" \t\n,;", std::nullopt},
         }) {
        auto parsed = PortList::parse(text);
        EXPECT_EQ(parsed.has_value(), ports.has_value()) << text;
        // Both sides are checked before they are dereferenced, so a mismatch reported by the line
        // above does not end in reading an empty optional.
        if (parsed && ports) {
            EXPECT_EQ(*parsed, *ports) << text;
        }
    }
}

TEST(PortLink, BuildsLinksAndKinds) {
    struct Case {
        // The host matters to the link only; kind() is called without it. That is why the rows
        // with an unusable host expect no URL and still expect the web kind.
        std::string host;
        std::uint16_t port;
        std::optional<std::string> banner;
        std::optional<std::string> url;
        std::optional<PortLink::Kind> kind;
    };
    using K = PortLink::Kind;
    for (const auto& c : std::vector<Case>{
             {"192.168.1.1", 443, {}, "https://192.168.1.1/", K::web},
             {"192.168.1.1", 8443, {}, "https://192.168.1.1:8443/", K::web},
             {"fe80::1", 8080, {}, "http://[fe80::1]:8080/", K::web},
             {"[fe80::1]", 80, {}, "http://[fe80::1]/", K::web},
             {"192.168.1.1", 445, {}, "smb://192.168.1.1", K::fileShare},
             {"nas", 548, {}, "afp://nas", K::fileShare},
             {"192.168.1.1", 25, {}, std::nullopt, std::nullopt},
             {"192.168.1.1", 25, "HTTP/1.1 200 OK", "http://192.168.1.1:25/", K::web},
             {"192.168.1.1", 25, "SSH-2.0 HTTP/", std::nullopt, std::nullopt},
             {"h", 10000, {}, "http://h:10000/", K::web},
             {"h", 8006, {}, "https://h:8006/", K::web},
             {"h", 631, {}, "http://h:631/", K::web},
             {"h", 993, {}, std::nullopt, std::nullopt},
             {"h", 8729, {}, std::nullopt, std::nullopt},
             {"h", 22, {}, "ssh://h", K::remoteAccess},
             {"h", 3389, {}, "rdp://h", K::remoteAccess},
             {"h", 5900, {}, "vnc://h", K::remoteAccess},
             {"h", 5900, "HTTP/1.0 200", "http://h:5900/", K::web},
             {"h", 80, "SSH-2.0", "http://h/", K::web},
             {"bad host", 80, {}, std::nullopt, K::web},
             {"", 80, {}, std::nullopt, K::web},
             {"[fe80::1", 80, {}, std::nullopt, K::web},
         }) {
        EXPECT_EQ(PortLink::url(c.host, c.port, c.banner), c.url) << c.host << " " << c.port;
        EXPECT_EQ(PortLink::kind(c.port, c.banner), c.kind) << c.port;
    }
}

}  // namespace
}  // namespace korvel
