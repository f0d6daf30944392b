// SPDX-License-Identifier: Apache-2.0
#include "platform/http/MetricsServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <charconv>
#include <thread>

namespace korvel::platform {
namespace {

// Turns the text of an address into a checked numeric host and port, binds an HTTP server to it
// and answers scrapes from a background thread. start() binds before it creates that thread, so a
// bind failure comes back as a text and no thread is left behind. The destructor ends the loop and
// joins the thread.
constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Accepts numeric addresses only and looks up no names, so "localhost" is refused. Sixteen bytes
// hold an IPv6 address; IPv4 fills four.
bool isAddress(const std::string& host, bool v6) {
    unsigned char bytes[16];
    return ::inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), bytes) == 1;
}

}  // namespace

struct MetricsServer::Implementation {
    httplib::Server server;
    std::thread thread;
};

Expected<MetricsServer::Address, std::string> MetricsServer::parseAddress(std::string_view text) {
    std::string invalid =
        "Die Adresse für --metrics muss Adresse:Port sein (127.0.0.1:9433 oder "
        "[::1]:9433).";
    // The last colon separates the port. "::1:9433" leaves the host "::1" without brackets, which
    // is then checked as IPv4 and refused.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= text.size()) return invalid;
    std::string_view hostPart = text.substr(0, colon);
    std::string_view portPart = text.substr(colon + 1);
    bool v6 = hostPart.size() >= 2 && hostPart.front() == '[' && hostPart.back() == ']';
    if (v6) hostPart = hostPart.substr(1, hostPart.size() - 2);
    Address address{std::string(hostPart), 0};
    if (!isAddress(address.host, v6)) return invalid;
    unsigned port = 0;
    auto [end, error] = std::from_chars(portPart.data(), portPart.data() + portPart.size(), port);
    // "80x" stops before the end and 70000 exceeds the range; both are refused.
    if (error != std::errc() || end != portPart.data() + portPart.size() || port > 65535) {
        return invalid;
    }
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

Expected<std::unique_ptr<MetricsServer>, std::string> MetricsServer::start(
    const Address& address, std::function<std::string()> render) {
    auto implementation = std::make_unique<Implementation>();
    auto& server = implementation->server;
    server.Get("/metrics", [render](const httplib::Request&, httplib::Response& response) {
        response.set_content(render(), kContentType);
    });
    // Nothing is written but the metrics; no request body is read.
    server.set_payload_max_length(0);
    // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which would let a second
    // listener share the port and take part of the scrapes.
    server.set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    int port = address.port;
    // For port 0 the system's choice replaces `port`, so port() reports the real one.
    bool bound = port == 0 ? (port = server.bind_to_any_port(address.host)) > 0
                           : server.bind_to_port(address.host, port);
    if (!bound) {
        return std::string("Die Metriken können nicht auf ") + address.host + ":" +
               std::to_string(address.port) +
               " angeboten werden (Adresse belegt oder nicht "
               "vorhanden).";
    }
    // The server lives on the heap inside Implementation, so this pointer stays valid when the
    // unique_ptr is moved below.
    auto* raw = &server;
    implementation->thread = std::thread([raw] { raw->listen_after_bind(); });
    // A stop() before the loop runs would be lost and the thread never end.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<MetricsServer>(
        new MetricsServer(std::move(implementation), static_cast<std::uint16_t>(port)));
}

MetricsServer::MetricsServer(std::unique_ptr<Implementation> implementation, std::uint16_t port)
    : implementation_(std::move(implementation)), port_(port) {}

MetricsServer::~MetricsServer() {
    // stop() makes listen_after_bind() return; the join must follow before the members go, since
    // destroying a joinable std::thread ends the process.
    implementation_->server.stop();
    if (implementation_->thread.joinable()) implementation_->thread.join();
}

}  // namespace korvel::platform
