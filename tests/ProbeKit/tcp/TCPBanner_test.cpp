// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/tcp/TCPBanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel {
namespace {

// Checks with literal inputs how the first bytes of a reply become a one-line banner, and what
// request text goes to a web server. No socket is involved: the first test runs a table through
// extract, the second compares whole request strings. The helper passes the string's bytes with
// their count, so a zero byte inside a reply does not end it.
std::optional<std::string> extract(const std::string& bytes, bool http) {
    return TCPBanner::extract({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                              http);
}

TEST(TCPBanner, ExtractsTheBannerOfGreetingsAndWebServers) {
    struct Case {
        const char* name;
        std::string bytes;
        // With true, the reply must be an HTTP one or there is no banner; false leaves the form
        // open, so HTTP text is still recognised and gets its server name.
        bool http;
        std::optional<std::string> banner;
    };
    const std::string dot = " \u00b7 ";
    // The rows sit on the limits: "abcd" plus one control byte is 4 of 5 printable, 80 %, and
    // passes; 3 of 5 does not. Two invalid bytes after eight letters make 8 of 10, which passes
    // too. 150 letters are cut to 120, 151 are refused. The binary row states its length of 14
    // because the literal contains a zero byte, where a plain C string would end.
    for (const auto& c : std::vector<Case>{
             {"ssh line", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", false,
              "SSH-2.0-OpenSSH_9.2p1 Debian-2"},
             {"blank lines and blanks first", "\r\n\n \t220 mail ESMTP \t\r\n", false,
              "220 mail ESMTP"},
             {"status and server", "HTTP/1.1 200 OK\r\nDate: x\r\nServer: nginx\r\n\r\n", true,
              "HTTP/1.1 200 OK" + dot + "nginx"},
             {"server header in any case, first only",
              "HTTP/1.0 404 Not Found\r\nSERVER:  Apache \r\nserver: b\r\n", true,
              "HTTP/1.0 404 Not Found" + dot + "Apache"},
             {"no server header", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true,
              "HTTP/1.1 200 OK"},
             {"empty server header", "HTTP/1.1 200 OK\r\nServer:\r\n\r\n", true,
              "HTTP/1.1 200 OK" + dot},
             {"http port answering otherwise", "SSH-2.0-x\r\n", true, std::nullopt},
             {"http text on another port", "HTTP/1.1 400 Bad Request\r\nServer: lighttpd\r\n",
              false, "HTTP/1.1 400 Bad Request" + dot + "lighttpd"},
             {"mostly binary",
              std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x41\x42\x43", 14), false,
              std::nullopt},
             {"too short", "ok\n", false, std::nullopt},
             {"invisible characters cleaned", "abcdefgh\x01 ij\n", false, "abcdefgh ij"},
             {"80 % printable", std::string("abcd\x01", 5), false, "abcd"},
             {"below 80 % printable", std::string("abc\x01\x02", 5), false, std::nullopt},
             {"invalid UTF-8 counts as one character each", "abcdefgh\xff\xfe\n", false,
              "abcdefgh"},
             {"long line cut to 120", std::string(150, 'a') + "\n", false, std::string(120, 'a')},
             {"longer than 150 is no banner", std::string(151, 'a') + "\n", false, std::nullopt},
             {"other line breaks", "hello world\u2028second", false, "hello world"},
             {"only the first 1024 bytes", std::string(1024, '\n') + "late banner\n", false,
              std::nullopt},
             {"nothing", "", false, std::nullopt},
             {"only line ends", "\r\n\r\n", true, std::nullopt},
         }) {
        EXPECT_EQ(extract(c.bytes, c.http), c.banner) << c.name;
    }
}

// Without the brackets, the colons of an IPv6 address could not be told from the one before a
// port.
TEST(TCPBanner, PutsIPv6LiteralsInBracketsInTheHostLine) {
    EXPECT_EQ(TCPBanner::headRequest("198.18.2.2"),
              "HEAD / HTTP/1.0\r\nHost: 198.18.2.2\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(TCPBanner::headRequest("2001:2::2"),
              "HEAD / HTTP/1.0\r\nHost: [2001:2::2]\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace korvel
