#include "AgentKit/arp/ARPRunner.h"

#include "AgentKit/arp/ARPRun.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace korvel {
namespace {

// Spaces and tabs only: a line break is part of the text and makes it unparsable.
std::string_view trimSpacesAndTabs(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

platform::EventStream<AgentEvent> ARPRunner::run(const AgentRequest& request) {
    return ARPRun::start(request.id, request.network, *runtime_);
}

std::variant<IPv4Network, ARPNetworkError> ARPRunner::checkNetwork(
    const std::optional<std::string>& text) {
    if (!text || text->find('/') == std::string::npos) return ARPNetworkError::invalid;
    auto network = IPv4Network::parse(trimSpacesAndTabs(*text));
    if (!network) return ARPNetworkError::invalid;
    auto normalized = network->normalized();
    if (normalized.usableHostCount() > maxHosts) return ARPNetworkError::tooLarge;
    return normalized;
}

std::vector<ARPRecord> ARPRunner::entries(std::vector<ARPRecord> table, const IPv4Network& network,
                                          const std::unordered_set<IPv4>& answering) {
    std::vector<std::pair<IPv4, ARPRecord>> kept;
    for (auto& record : table) {
        auto address = IPv4::parse(record.ip);
        if (!address || !network.contains(*address)) continue;
        record.responds = answering.contains(*address);
        kept.emplace_back(*address, std::move(record));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ARPRecord> sorted;
    sorted.reserve(kept.size());
    for (auto& [address, record] : kept) sorted.push_back(std::move(record));
    return sorted;
}

}  // namespace korvel
