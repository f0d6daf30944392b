// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/registry/RequestRegistry.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace korvel {

RequestRegistry& RequestRegistry::add(AgentRequest::Command command,
                                      std::shared_ptr<MeasurementRunner> runner) {
    const std::string name(rawText(command));
    if (command == AgentRequest::Command::hello || command == AgentRequest::Command::cancel) {
        throw std::logic_error("the session answers " + name + " itself");
    }
    if (!runner) throw std::logic_error("no runner for " + name);
    if (!runners_.emplace(command, std::move(runner)).second) {
        throw std::logic_error(name + " is registered twice");
    }
    return *this;
}

MeasurementRunner* RequestRegistry::find(AgentRequest::Command command) const {
    auto it = runners_.find(command);
    return it == runners_.end() ? nullptr : it->second.get();
}

}  // namespace korvel
