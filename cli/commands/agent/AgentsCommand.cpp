// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/client/AgentBrowser.h"
#include "AgentKit/protocol/AgentProtocol.h"
#include "cli/commands/agent/AgentCommands.h"
#include "cli/support/FiniteNumber.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>

namespace korvel::cli {

namespace {

// Browses for agents by DNS-SD for a set time and lists what was found. The command's callback
// shares ownership of the options, so they outlive the registering function. While runAgents waits
// on a timer, the browser's callback replaces one mutex-guarded list; the list is printed after
// the browser is cancelled, and not at all if the wait ended with another code than ok.
struct AgentsOptions {
    double waitSeconds = 2;
    bool json = false;
};

std::string addressList(const AgentBrowser::Found& agent) {
    std::string text;
    for (const auto& address : agent.addresses) {
        if (!text.empty()) text += ", ";
        text += AgentProtocol::addressText(address.host, address.port);
    }
    return shown(text);
}

void printAgents(const Context& context, const std::vector<AgentBrowser::Found>& agents,
                 bool json) {
    // One object per line and no enclosing array, so an empty result prints nothing at all. Names
    // go in without shown(), which is kept for the text listing.
    if (json) {
        for (const auto& agent : agents) {
            nlohmann::json addresses = nlohmann::json::array();
            for (const auto& address : agent.addresses) {
                addresses.push_back(AgentProtocol::addressText(address.host, address.port));
            }
            printJSONLine(context, {{"name", agent.name}, {"addresses", addresses}});
        }
        return;
    }
    // Four is the width of the heading "NAME". If the longest name takes 9 columns, the addresses
    // start after 9 + 2 columns.
    std::size_t width = 4;
    // Anyone on the network can announce any instance name, without a code.
    for (const auto& agent : agents) width = std::max(width, displayWidth(shown(agent.name)));
    // The heading and the "No agents found." note appear only on a terminal, so piped output
    // consists of agent rows alone.
    if (context.outIsTerminal()) context.out() << padded("NAME", width) << "  ADDRESS\n";
    for (const auto& agent : agents) {
        context.out() << padded(shown(agent.name), width) << "  " << addressList(agent) << '\n';
    }
    if (agents.empty() && context.errIsTerminal()) context.err() << "No agents found.\n";
}

ExitCode runAgents(Context& context, const AgentsOptions& options) {
    std::mutex mutex;
    std::vector<AgentBrowser::Found> latest;
    // The callback refers to `mutex` and `latest`, which are declared before the browser and
    // therefore destroyed after it.
    AgentBrowser browser(context.runtime(), [&](const std::vector<AgentBrowser::Found>& agents) {
        std::lock_guard lock(mutex);
        // Each report replaces the whole list, so an agent missing from the newest report is no
        // longer listed.
        latest = agents;
    });
    browser.start();
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        ProgressLine progress(context);
        progress.show("Searching for agents …");
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // The seconds may be fractional: 2.5 becomes 2500 ms in the clock's own unit. The cast
        // needs a finite value of moderate size, which the checks on --wait provide.
        timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(options.waitSeconds)));
        co_await timer.async_wait(asio::use_awaitable);
        co_return ExitCode::ok;
    });
    browser.cancel();
    if (code != ExitCode::ok) return code;
    // The lock is taken even after the cancel, so a report still being delivered cannot change the
    // list while it is printed.
    std::lock_guard lock(mutex);
    printAgents(context, latest, options.json);
    return ExitCode::ok;
}

}  // namespace

void addAgentsCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<AgentsOptions>();
    auto* command = app.add_subcommand(
        "agents", "List the agents found by DNS-SD (_korvelagent._tcp): name and addresses");
    // NaN compares false with both bounds, so a range test alone can let it pass; the separate
    // finite check covers that.
    command->add_option("--wait", options->waitSeconds, "Seconds to browse before listing")
        ->check(CLI::Range(0.0, 3600.0))
        ->check(finiteNumber())
        ->capture_default_str();
    command->add_flag("--json", options->json,
                      "One JSON object per agent: {\"name\":…,\"addresses\":[\"host:port\",…]}");
    command->footer("Example: korvel agents --wait 5\n" + exitCodeHelp());
    command->callback([&context, options] { runAgents(context, *options); });
}

}  // namespace korvel::cli
