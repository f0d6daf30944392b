// SPDX-License-Identifier: Apache-2.0
#pragma once

// The desktop views on Qt's offscreen platform, bound to a host whose server is a fake that
// reports what a test says. Everything runs on the test's thread, which is the Qt main thread.

#include "AgentKit/pairing/AgentPairing.h"
#include "agent_app/core/AgentHost.h"
#include "support/TempDir.h"
#include "support/fakes/FakeHostEnvironment.h"

#include <QApplication>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

struct ReportingServer : AgentServer {
    std::string serverName;
    std::function<void(const Status&)> onChange;
    void start() override {}
    void stop() override {}
    std::optional<std::uint16_t> port() override { return std::nullopt; }
    const std::string& name() const override { return serverName; }
};

// A QApplication on the offscreen platform, made once per test.
class OffscreenApplication {
  public:
    OffscreenApplication() : platform_("QT_QPA_PLATFORM", "offscreen") {
        static int argc = 1;
        static char name[] = "desktop_test";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }

  private:
    ScopedEnv platform_;
    std::unique_ptr<QApplication> application_;
};

// The host's surroundings in memory, with servers that report what a test says. Main-thread
// work runs at once: the test's thread is the main thread. `loginItemEnabled` and
// `setLoginItem` can be set to use the real autostart entry.
struct DesktopWorld : FakeHostEnvironment {
    std::vector<std::shared_ptr<ReportingServer>> servers;

    DesktopWorld() {
        makeServer = [this](const std::string& name, const std::string&,
                            std::function<void(const AgentServer::Status&)> onChange) {
            auto server = std::make_shared<ReportingServer>();
            server->serverName = name;
            server->onChange = std::move(onChange);
            servers.push_back(server);
            return server;
        };
    }

    // The current server reports `status`.
    void report(const AgentServer::Status& status) { servers.back()->onChange(status); }
};

}  // namespace korvel::test
