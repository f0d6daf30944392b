// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPRun.h"

#include "ProbeKit/icmp/ICMPProber.h"
#include "platform/runtime/Task.h"

#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace korvel::ARPRun {
namespace {

using Events = platform::EventStream<AgentEvent>::Continuation;

// Spaces and tabs only: a line break is part of the text and makes it unparsable.
std::string_view trimSpacesAndTabs(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Ends the stream however the run leaves, a cancellation thrown by a wait included. After the
// final events this does nothing; after a cancellation it finishes without another event.
struct FinishOnExit {
    Events events;
    ~FinishOnExit() { events.finish(); }
};

asio::awaitable<void> run(Events events, std::string id, std::optional<std::string> text,
                          platform::TaskHandle task, platform::Runtime* runtime) {
    FinishOnExit finisher{events};
    auto checked = checkNetwork(text);
    if (!checked) {
        events.yield(AgentEvent::error(id, std::string(description(checked.error()))));
        co_return;
    }
    const IPv4Network network = *checked;

    // Without an ICMP socket there is no sweep: the table is reported as it is, nobody answered.
    auto opened = ICMPProber::open(*runtime, ProbeAddress::Family::v4);
    std::shared_ptr<ICMPProber> prober = opened ? opened.value() : nullptr;
    LANSurvey::ProgressHandler noProgress;
    std::optional<LANSurvey::Result> surveyed =
        co_await LANSurvey::survey(*runtime, network, prober, task, noProgress);
    if (!surveyed) co_return;

    events.yield(
        AgentEvent{.id = id, .event = AgentEvent::Kind::arp, .entries = records(*surveyed)});
    events.yield(AgentEvent::done(id));
}

}  // namespace

platform::EventStream<AgentEvent> start(const std::string& id,
                                        const std::optional<std::string>& network,
                                        platform::Runtime& runtime) {
    // Not a structured binding: lambdas capture it.
    auto created = platform::EventStream<AgentEvent>::create();
    Events events = created.second;
    auto task = platform::spawnTask(
        runtime, [events, id, network, runtime = &runtime](platform::TaskHandle handle) {
            return run(events, id, network, handle, runtime);
        });
    events.onTermination([task](platform::Termination why) {
        if (why == platform::Termination::cancelled) task.cancel();
    });
    return std::move(created.first);
}

Expected<IPv4Network, ARPNetworkError> checkNetwork(const std::optional<std::string>& text) {
    if (!text || text->find('/') == std::string::npos) return ARPNetworkError::invalid;
    auto network = IPv4Network::parse(trimSpacesAndTabs(*text));
    if (!network) return ARPNetworkError::invalid;
    auto normalized = network->normalized();
    if (normalized.usableHostCount() > maxHosts) return ARPNetworkError::tooLarge;
    return normalized;
}

std::vector<ARPRecord> records(const LANSurvey::Result& survey) {
    std::unordered_set<IPv4> answering;
    for (const auto& host : survey.answering) answering.insert(host.address);
    std::vector<ARPRecord> records;
    records.reserve(survey.neighbours.size());
    for (const auto& neighbour : survey.neighbours) {
        records.push_back(ARPRecord{neighbour.address.description(), neighbour.mac,
                                    neighbour.interface, answering.contains(neighbour.address)});
    }
    return records;
}

}  // namespace korvel::ARPRun
