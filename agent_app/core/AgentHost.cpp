// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/AgentHost.h"

#include "AgentKit/pairing/AgentPairing.h"

#include <exception>

namespace korvel {

AgentHost::AgentHost(AgentHostEnvironment environment) : environment_(std::move(environment)) {
    auto stored = environment_.readCode(account());
    // A missing or unusable code is replaced and stored at once, so the next start finds the same
    // one. A usable code is kept as it was stored, not in its normalized form.
    if (stored && AgentPairing::normalize(*stored)) {
        code_ = *stored;
    } else {
        code_ = AgentPairing::generate();
        environment_.writeCode(code_, account());
    }
    isEnabled_ = environment_.readEnabled().value_or(true);
    toolkit_ = environment_.toolkit ? environment_.toolkit : std::make_shared<ToolkitSwitch>();
    // The reader itself may be unset, so it is tested before the call; an unset reader and a
    // missing setting both mean off.
    toolkit_->set(environment_.readToolkitAllowed &&
                  environment_.readToolkitAllowed().value_or(false));
    launchesAtLogin_ = environment_.loginItemEnabled();
    restart();
}

// Closures already posted to the main thread share alive_, so they still find the flag after the
// host is gone and return before using it.
AgentHost::~AgentHost() {
    *alive_ = false;
    stopServer();
}

void AgentHost::observe(std::function<void(Property)> observer) {
    observers_.push_back(std::move(observer));
}

void AgentHost::notify(Property property) {
    for (const auto& observer : observers_) observer(property);
}

void AgentHost::setStatus(const AgentServer::Status& status) {
    if (status == status_) return;
    status_ = status;
    notify(Property::status);
}

void AgentHost::setLoginError(const std::string& error) {
    if (loginError_ == error) return;
    loginError_ = error;
    notify(Property::loginError);
}

void AgentHost::stopServer() {
    // Counted up before the stop, so that reports still queued, and those the stop itself causes,
    // are already out of date.
    ++*generation_;
    if (server_) server_->stop();
}

void AgentHost::restart() {
    stopServer();
    bool hadServer = server_ != nullptr;
    server_.reset();
    if (hadServer) notify(Property::server);
    // The old status is cleared even when the agent is disabled, so no port or error of the former
    // server stays visible.
    setStatus({});
    if (!isEnabled_) return;

    // The number is copied while the counter is shared. A server made at 3 reports with 3; after
    // the next restart the counter is at least 4 and its reports are dropped.
    unsigned generation = *generation_;
    auto currentGeneration = generation_;
    auto alive = alive_;
    auto post = environment_.postToMain;
    // This may run on any thread, so it touches no member and only posts; the checks and setStatus
    // run on the main thread.
    auto onChange = [this, generation, currentGeneration, alive,
                     post](const AgentServer::Status& status) {
        post([this, generation, currentGeneration, alive, status] {
            if (!*alive || *currentGeneration != generation)
                return;  // a replaced server's late report
            setStatus(status);
        });
    };
    try {
        auto server = environment_.makeServer(environment_.name, code_, onChange);
        server->start();
        // Assigned only after start() has returned, so observers never see a server whose start
        // threw.
        server_ = std::move(server);
        notify(Property::server);
    } catch (const std::exception& error) {
        ++*generation_;  // a half-made server must not report into the status either
        // The error goes into a copy because setStatus compares with status_; edited in place, it
        // would look unchanged and notify nobody.
        auto status = status_;
        status.error = error.what();
        setStatus(status);
    }
}

void AgentHost::regenerateCode() {
    code_ = AgentPairing::generate();
    environment_.writeCode(code_, account());
    notify(Property::code);
    // makeServer receives code_, so the new code must be in place before the restart.
    if (isEnabled_) restart();
}

void AgentHost::setEnabled(bool enabled) {
    if (enabled == isEnabled_) return;
    isEnabled_ = enabled;
    notify(Property::isEnabled);
    environment_.writeEnabled(enabled);
    restart();
}

void AgentHost::setToolkitAllowed(bool allowed) {
    if (allowed == toolkit_->isAllowed()) return;
    toolkit_->set(allowed);
    if (environment_.writeToolkitAllowed) environment_.writeToolkitAllowed(allowed);
    notify(Property::toolkitAllowed);
}

void AgentHost::setLaunchesAtLogin(bool enabled) {
    if (enabled == launchesAtLogin_) return;
    // The flag changes before the login item does. On failure observers therefore get
    // launchesAtLogin twice, with loginError in between if its text is new.
    launchesAtLogin_ = enabled;
    notify(Property::launchesAtLogin);
    auto error = environment_.setLoginItem(enabled);
    if (!error) return;
    // Return the toggle to where it was, undoing the change once.
    setLoginError(*error);
    launchesAtLogin_ = !enabled;
    notify(Property::launchesAtLogin);
    if (auto second = environment_.setLoginItem(!enabled)) setLoginError(*second);
}

}  // namespace korvel
