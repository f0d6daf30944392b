// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/tcp/TCPBanner.h"

#include "Common/text/UnicodeText.h"
#include "platform/runtime/Seconds.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

namespace korvel::TCPBanner {

namespace {

using Text = std::u32string;

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' ||
           c == U'\u2028' || c == U'\u2029';
}

Text trim(const Text& line) {
    auto blank = [](char32_t c) { return c == U' ' || c == U'\t'; };
    auto first = std::find_if_not(line.begin(), line.end(), blank);
    auto last = std::find_if_not(line.rbegin(), line.rend(), blank).base();
    return first < last ? Text(first, last) : Text();
}

// The lines between line breaks (CR LF counts as one), without empty ones, trimmed.
std::vector<Text> linesOf(const Text& text) {
    std::vector<Text> lines;
    Text current;
    for (char32_t c : text) {
        if (isLineBreak(c)) {
            if (!current.empty()) lines.push_back(trim(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) lines.push_back(trim(current));
    return lines;
}

// Printable ASCII only, at most 120 characters.
std::string clean(const Text& text) {
    std::string cleaned;
    for (char32_t c : text) {
        if (c >= 0x20 && c <= 0x7e) cleaned.push_back(static_cast<char>(c));
        if (cleaned.size() == 120) break;
    }
    return cleaned;
}

bool startsWith(const Text& text, std::u32string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

std::optional<std::string> httpBanner(const std::vector<Text>& lines) {
    if (lines.empty() || !startsWith(lines.front(), U"HTTP/")) return std::nullopt;
    std::string banner = clean(lines.front());
    for (const auto& line : lines) {
        Text lower = line;
        for (auto& c : lower) {
            if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
        }
        if (!startsWith(lower, U"server:")) continue;
        banner += " \u00b7 " + clean(trim(line.substr(7)));
        break;
    }
    return banner;
}

std::optional<std::string> plainBanner(const std::vector<Text>& lines) {
    auto line = std::find_if(lines.begin(), lines.end(), [](const Text& l) { return !l.empty(); });
    if (line == lines.end()) return std::nullopt;
    std::string cleaned = clean(*line);
    if (cleaned.size() < 3) return std::nullopt;
    // Mostly printable, or not a banner at all (binary greetings, TLS records).
    if (static_cast<double>(cleaned.size()) < 0.8 * static_cast<double>(line->size())) {
        return std::nullopt;
    }
    return cleaned;
}

bool readIsComplete(const std::vector<std::uint8_t>& buffer, bool request) {
    if (buffer.size() >= examinedBytes) return true;
    if (!request) return std::find(buffer.begin(), buffer.end(), '\n') != buffer.end();
    constexpr std::uint8_t end[] = {'\r', '\n', '\r', '\n'};
    return std::search(buffer.begin(), buffer.end(), std::begin(end), std::end(end)) !=
           buffer.end();
}

}  // namespace

std::optional<std::string> extract(std::span<const std::uint8_t> bytes, bool http) {
    auto examined = bytes.first(std::min(bytes.size(), examinedBytes));
    Text text = UnicodeText::decode(
        std::string_view(reinterpret_cast<const char*>(examined.data()), examined.size()));
    auto lines = linesOf(text);
    if (http || startsWith(text, U"HTTP/")) return httpBanner(lines);
    return plainBanner(lines);
}

std::string headRequest(const std::string& host) {
    bool ipv6Literal = host.find(':') != std::string::npos && !host.starts_with('[');
    std::string hostField = ipv6Literal ? "[" + host + "]" : host;
    return "HEAD / HTTP/1.0\r\nHost: " + hostField + "\r\nConnection: close\r\n\r\n";
}

asio::awaitable<std::optional<std::string>> grab(std::string host, std::uint16_t port, bool http,
                                                 double timeout) {
    auto span = std::min<std::chrono::nanoseconds>(
        platform::checkedSeconds(timeout, "TCPBanner.grab time-out"), std::chrono::hours(24));
    auto executor = co_await asio::this_coro::executor;
    asio::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (error) co_return std::nullopt;

    // Shared with the deadline's handler, which may run after the read is over.
    auto socket = std::make_shared<asio::ip::tcp::socket>(executor);
    asio::steady_timer deadline(
        executor, std::chrono::duration_cast<std::chrono::steady_clock::duration>(span));
    deadline.async_wait([socket](const asio::error_code& expired) {
        if (expired) return;
        asio::error_code ignored;
        socket->close(ignored);
    });

    std::vector<std::uint8_t> buffer;
    asio::ip::tcp::endpoint endpoint(address, port);
    co_await socket->async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    if (!error && http) {
        std::string request = headRequest(host);
        co_await asio::async_write(*socket, asio::buffer(request),
                                   asio::redirect_error(asio::use_awaitable, error));
    }
    bool connected = !error;
    while (!error) {
        std::uint8_t chunk[examinedBytes];
        std::size_t got = co_await socket->async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        buffer.insert(buffer.end(), chunk, chunk + got);
        if (readIsComplete(buffer, http)) break;
    }
    deadline.cancel();
    socket->close(error);
    if (!connected || buffer.empty()) co_return std::nullopt;
    co_return extract(buffer, http);
}

}  // namespace korvel::TCPBanner
