// SPDX-License-Identifier: Apache-2.0
#pragma once

// The agent host's surroundings in memory: the secrets, the enabled setting and the login item
// live in fields a test reads and sets. Where the host's main-thread work goes and which server
// it gets are the test's choice. Header-only: only the agent_app tests, which link the host,
// include it.

#include "agent_app/core/AgentHost.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

struct FakeHostEnvironment {
    using MakeServer = std::function<std::shared_ptr<AgentServer>(
        const std::string& name, const std::string& code,
        std::function<void(const AgentServer::Status&)> onChange)>;

    std::string name = "Werkstatt";
    std::map<std::string, std::string> secrets;
    std::optional<bool> enabledSetting;
    int enabledWrites = 0;
    std::optional<bool> toolkitSetting;
    int toolkitWrites = 0;
    // The switch the servers would read.
    std::shared_ptr<ToolkitSwitch> toolkit = std::make_shared<ToolkitSwitch>();
    bool loginItem = false;
    // The results of the next login item changes, consumed in order: an error's description,
    // or nullopt for success. Once empty, every change succeeds.
    std::vector<std::optional<std::string>> loginResults;
    std::vector<bool> loginCalls;
    // Replace these to use the real login item.
    std::function<bool()> loginItemEnabled;
    std::function<std::optional<std::string>(bool)> setLoginItem;
    // Runs on the calling thread unless the test routes it elsewhere.
    std::function<void(std::function<void()>)> postToMain = [](std::function<void()> work) {
        work();
    };
    MakeServer makeServer;

    // The environment handed to the host; it refers to this object, which must outlive it.
    AgentHostEnvironment environment() {
        AgentHostEnvironment e;
        e.name = name;
        e.postToMain = [this](std::function<void()> work) { postToMain(std::move(work)); };
        e.readCode = [this](const std::string& account) -> std::optional<std::string> {
            auto it = secrets.find(account);
            if (it == secrets.end()) return std::nullopt;
            return it->second;
        };
        e.writeCode = [this](const std::string& code, const std::string& account) {
            secrets[account] = code;
        };
        e.readEnabled = [this] { return enabledSetting; };
        e.writeEnabled = [this](bool value) {
            enabledSetting = value;
            ++enabledWrites;
        };
        e.readToolkitAllowed = [this] { return toolkitSetting; };
        e.writeToolkitAllowed = [this](bool value) {
            toolkitSetting = value;
            ++toolkitWrites;
        };
        e.toolkit = toolkit;
        e.loginItemEnabled = [this] { return loginItemEnabled ? loginItemEnabled() : loginItem; };
        e.setLoginItem = [this](bool value) -> std::optional<std::string> {
            if (setLoginItem) return setLoginItem(value);
            loginCalls.push_back(value);
            std::optional<std::string> result;
            if (!loginResults.empty()) {
                result = loginResults.front();
                loginResults.erase(loginResults.begin());
            }
            if (!result) loginItem = value;
            return result;
        };
        e.makeServer = [this](const std::string& serverName, const std::string& code,
                              std::function<void(const AgentServer::Status&)> onChange) {
            return makeServer(serverName, code, std::move(onChange));
        };
        return e;
    }
};

}  // namespace korvel::test
