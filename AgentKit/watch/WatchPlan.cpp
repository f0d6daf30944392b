// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/WatchPlan.h"

#include "AgentKit/arp/ARPNetworkError.h"
#include "AgentKit/arp/ARPRun.h"
#include "Common/text/VisibleText.h"

#include <algorithm>
#include <charconv>
#include <variant>

namespace korvel {
namespace {

constexpr std::chrono::seconds longestInterval{24 * 60 * 60};

// The refused text comes from outside, so it passes through UnicodeText::visible before it is
// quoted in the message.
WatchOptionError refused(std::string_view what, std::string_view text, std::string_view why) {
    return {std::string(what) + " „" + UnicodeText::visible(text) + "“ " + std::string(why)};
}

}  // namespace

Expected<IPv4Network, WatchOptionError> parseWatchNetwork(std::string_view text) {
    auto checked = ARPRun::checkNetwork(std::string(text));
    if (!checked) {
        // Only tooLarge has wording of its own; every other error of the check is reported as a
        // wrong form.
        return refused("Das Netz", text,
                       checked.error() == ARPNetworkError::tooLarge
                           ? "ist zu groß: beobachtet wird höchstens ein /20."
                           : "ist keine IPv4-Netzangabe der Form Adresse/Präfix.");
    }
    return *checked;
}

Expected<std::chrono::seconds, WatchOptionError> parseWatchInterval(std::string_view text) {
    auto invalid = [&] {
        return refused("Das Intervall", text,
                       "ist ungültig: erwartet wird eine ganze Zahl mit s, m oder h (10s, 15m, "
                       "1h).");
    };
    // The shortest form is one digit and a unit. This also keeps text.back() below from being
    // called on an empty view.
    if (text.size() < 2) return invalid();
    std::int64_t factor = 0;
    switch (text.back()) {
        case 's':
            factor = 1;
            break;
        case 'm':
            factor = 60;
            break;
        case 'h':
            factor = 3600;
            break;
        default:
            return invalid();
    }
    auto digits = text.substr(0, text.size() - 1);
    std::int64_t count = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // from_chars stops at the first character that does not fit, so "1.5h" reads 1 and fails the
    // end check. It accepts a minus sign, which is why the count is tested too; a number too large
    // for 64 bits comes back as an error.
    if (error != std::errc() || end != digits.data() + digits.size() || count < 0) {
        return invalid();
    }
    // Compared before multiplying, so that no count overflows.
    if (count > longestInterval.count() / factor) {
        // For hours the limit is 86400 / 3600 = 24: "24h" passes and "25h" is refused.
        return refused("Das Intervall", text, "ist zu lang: höchstens 24h.");
    }
    std::chrono::seconds interval(count * factor);
    // Zero counts as too short, not as malformed, so "0h" gets this message.
    if (interval < WatchPlan::shortestInterval) {
        return refused("Das Intervall", text, "ist zu kurz: mindestens 10s.");
    }
    return interval;
}

// The first refused text ends the work and its error is returned, never a partial plan. An empty
// list of networks is no error.
Expected<WatchPlan, WatchOptionError> makeWatchPlan(const std::vector<std::string>& networks,
                                                    std::string_view every) {
    WatchPlan plan;
    if (!every.empty()) {
        auto interval = parseWatchInterval(every);
        if (!interval) return interval.error();
        plan.every = *interval;
    }
    for (const std::string& text : networks) {
        auto network = parseWatchNetwork(text);
        if (!network) return network.error();
        if (std::find(plan.networks.begin(), plan.networks.end(), *network) ==
            plan.networks.end()) {
            plan.networks.push_back(*network);
        }
    }
    return plan;
}

}  // namespace korvel
