// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::platform {

// An HTTP server for one page: GET /metrics answers with the text `render` returns, as the
// Prometheus text exposition format (version 0.0.4); every other path is 404, every other
// method 405. Served by cpp-httplib on threads of its own, so `render` must be thread-safe. It
// is the agent's only plain-HTTP listener and carries nothing but the metrics.
class MetricsServer {
  public:
    struct Address {
        std::string host;  // an IPv4 or IPv6 address, without brackets
        std::uint16_t port = 0;
        bool operator==(const Address&) const = default;
    };

    // "127.0.0.1:9433", "[::1]:9433", "0.0.0.0:9433" or "[::]:9433"; port 0 lets the system
    // choose. A German text when the text is no such address.
    static Expected<Address, std::string> parseAddress(std::string_view text);

    // Listens on `address`; a German text when it cannot bind.
    static Expected<std::unique_ptr<MetricsServer>, std::string> start(
        const Address& address, std::function<std::string()> render);

    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    struct Implementation;
    explicit MetricsServer(std::unique_ptr<Implementation> implementation, std::uint16_t port);

    std::unique_ptr<Implementation> implementation_;
    std::uint16_t port_;
};

}  // namespace korvel::platform
