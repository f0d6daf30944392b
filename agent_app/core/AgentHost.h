// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/registry/ToolkitSwitch.h"
#include "AgentKit/server/AgentServer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// What the host needs from the system; the program wires the real pieces (secret store,
// settings file, autostart entry, agent server), tests wire temporary or failing ones.
struct AgentHostEnvironment {
    std::string name;  // the computer's name
    // Runs a closure later on the main thread, where the host lives.
    std::function<void(std::function<void()>)> postToMain;
    std::function<std::optional<std::string>(const std::string& account)> readCode;
    std::function<void(const std::string& code, const std::string& account)> writeCode;
    std::function<std::optional<bool>()> readEnabled;
    std::function<void(bool)> writeEnabled;
    // The owner's toolkit setting (ping, MTU, port scan, IPv6 neighbours); unset: off.
    std::function<std::optional<bool>()> readToolkitAllowed;
    std::function<void(bool)> writeToolkitAllowed;
    // The switch the servers' sessions read for every request; makeServer hands it to each
    // server. None: the host makes one of its own (then no server sees it).
    std::shared_ptr<ToolkitSwitch> toolkit;
    std::function<bool()> loginItemEnabled;
    // Registers or unregisters the login item; the error's description on failure.
    std::function<std::optional<std::string>(bool enabled)> setLoginItem;
    // Creates a server for the name and code (throws as AgentServer::create does). `onChange`
    // may be called on any thread.
    std::function<std::shared_ptr<AgentServer>(
        const std::string& name, const std::string& code,
        std::function<void(const AgentServer::Status&)> onChange)>
        makeServer;
};

// The agent application's single state object: the pairing code, the enabled flag, the login
// item and the running server, with a status that the views observe. Lives on the main thread;
// every method must be called there, and observers are called there.
class AgentHost {
  public:
    enum class Property {
        status,
        code,
        isEnabled,
        launchesAtLogin,
        loginError,
        server,
        toolkitAllowed
    };

    explicit AgentHost(AgentHostEnvironment environment);
    ~AgentHost();
    AgentHost(const AgentHost&) = delete;
    AgentHost& operator=(const AgentHost&) = delete;

    const AgentServer::Status& status() const { return status_; }
    const std::string& code() const { return code_; }
    bool isEnabled() const { return isEnabled_; }
    bool launchesAtLogin() const { return launchesAtLogin_; }
    bool toolkitAllowed() const { return toolkit_->isAllowed(); }
    const std::optional<std::string>& loginError() const { return loginError_; }
    const std::shared_ptr<AgentServer>& server() const { return server_; }
    const std::string& name() const { return environment_.name; }

    // Stops the current server and starts a new one when enabled.
    void restart();
    // Replaces the pairing code; a running server is replaced, which disconnects every client.
    void regenerateCode();
    void setEnabled(bool enabled);
    void setLaunchesAtLogin(bool enabled);
    // Allows or forbids the toolkit kinds; kept in the settings and applied to the next request
    // of every connected client, without a restart.
    void setToolkitAllowed(bool allowed);

    // Called after every real change of a property.
    void observe(std::function<void(Property)> observer);

    // The secret store account of the code.
    std::string account() const { return "own:" + environment_.name; }

  private:
    void setStatus(const AgentServer::Status& status);
    void notify(Property property);
    void setLoginError(const std::string& error);
    void stopServer();

    AgentHostEnvironment environment_;
    AgentServer::Status status_;
    std::string code_;
    bool isEnabled_ = true;
    bool launchesAtLogin_ = false;
    std::shared_ptr<ToolkitSwitch> toolkit_;
    std::optional<std::string> loginError_;
    std::shared_ptr<AgentServer> server_;
    std::vector<std::function<void(Property)>> observers_;
    // Reports carry the generation of the server that made them; those of a replaced server
    // are dropped instead of overwriting the current status.
    std::shared_ptr<unsigned> generation_ = std::make_shared<unsigned>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvel
