// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/registry/RequestRegistry.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace korvel {

RequestRegistry& RequestRegistry::add(AgentRequest::Command command,
                                      std::shared_ptr<MeasurementRunner> runner,
                                      RequestAccess access) {
    const std::string name(rawText(command));
    if (command == AgentRequest::Command::hello || command == AgentRequest::Command::cancel) {
        throw std::logic_error("the session answers " + name + " itself");
    }
    if (!runner) throw std::logic_error("no runner for " + name);
    if (!runners_.emplace(command, Entry{std::move(runner), access}).second) {
        throw std::logic_error(name + " is registered twice");
    }
    return *this;
}

MeasurementRunner* RequestRegistry::find(AgentRequest::Command command) const {
    auto it = runners_.find(command);
    return it == runners_.end() ? nullptr : it->second.runner.get();
}

bool RequestRegistry::needsToolkit(AgentRequest::Command command) const {
    auto it = runners_.find(command);
    return it != runners_.end() && it->second.access == RequestAccess::toolkit;
}

std::vector<std::string> RequestRegistry::served(bool toolkitAllowed) const {
    std::vector<std::string> kinds;
    for (const auto& row : WireTable<AgentRequest::Command>::texts) {
        auto it = runners_.find(row.value);
        if (it == runners_.end()) continue;
        if (it->second.access == RequestAccess::toolkit && !toolkitAllowed) continue;
        kinds.emplace_back(row.text);
    }
    return kinds;
}

}  // namespace korvel
