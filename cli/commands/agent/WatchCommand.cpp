// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/ChangeRecord.h"
#include "AgentKit/watch/WatchFeed.h"
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/agent/AgentCommands.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace korvel::cli {

namespace {

// Registers the watch subcommand and follows the change events an agent sends, printing each as
// text or as one line of JSON. The parser fills a shared options struct, which the callback later
// passes to runWatch. That function obtains the connection inside a coroutine, sends the watch
// request and gives the events to a local handler until the stream ends. The same handler sets the
// flag that decides whether an interrupt counts as success.
struct WatchOptions {
    AgentOptions agent;
    bool json = false;
};

// Uses the largest unit that divides the interval without a remainder, so nothing is rounded: 7200
// gives "2h", 300 gives "5m", 5400 gives "90m" and 90 stays "90s". Zero would divide evenly too,
// so the test for a positive value sends it to the last line as "0s".
std::string intervalText(std::int64_t seconds) {
    if (seconds > 0 && seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
    if (seconds > 0 && seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
    return std::to_string(seconds) + "s";
}

void printWatching(Context& context, const WatchingRecord& watching) {
    std::string networks;
    for (const auto& network : watching.networks) {
        networks += (networks.empty() ? "" : ", ") + shown(network);
    }
    context.out() << "Watching " << networks << " every " << intervalText(watching.every)
                  << "; one line per change (Ctrl-C ends)\n"
                  << std::flush;
}

// A change as the agent's own channels write it: the journal's line, the hook's JSON. A record
// this korvel cannot read (a newer agent's kind) is still shown, field by field.
void printChange(Context& context, const WatchOptions& options, const AgentEvent& event) {
    // Dereferenced without a test: the caller must pass only events that carry a change.
    const WatchChangeRecord& record = *event.change;
    auto change = changeFromRecord(record);
    // A record that converts is rendered by ChangeRecord and parsed again, so both cases leave
    // through printJSONLine. One that does not convert is printed as the raw "change" member of
    // the event.
    if (options.json) {
        printJSONLine(context, change ? nlohmann::json::parse(ChangeRecord::json(*change))
                                      : eventJSON(event)["change"]);
        return;
    }
    if (change) {
        context.out() << ChangeRecord::line(*change) << '\n' << std::flush;
        return;
    }
    context.out() << shown(record.network) << ": " << shown(record.kind) << " " << shown(record.ip)
                  << '\n'
                  << std::flush;
}

ExitCode runWatch(Context& context, const WatchOptions& options) {
    // Declared outside the coroutine so that the connection can still be closed after runCommand
    // returns.
    std::shared_ptr<AgentConnection> connection;
    // Once the subscription runs, Ctrl-C is the way to end it, not a failure.
    auto subscribed = std::make_shared<std::atomic<bool>>(false);
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        auto hello =
            co_await agentServing(context, options.agent, "watch", options.json, connection);
        if (!hello) co_return context.exitCode();
        auto events = connection->request(
            {.id = AgentConnection::newRequestID(), .cmd = AgentRequest::Command::watch});
        std::function<void(const AgentEvent&)> show = [&](const AgentEvent& event) {
            // Kind and payload are both tested, so an event without its body is skipped, as is one
            // of another kind.
            if (event.event == AgentEvent::Kind::watching && event.watching) {
                *subscribed = true;
                if (!options.json) printWatching(context, *event.watching);
            } else if (event.event == AgentEvent::Kind::change && event.change) {
                printChange(context, options, event);
            }
        };
        auto end = co_await readEvents(events, show);
        co_return reportEnd(context, end);
    });
    closeAfterSends(connection);
    // An interrupt before the watching event arrived keeps its own exit code, because nothing was
    // subscribed yet.
    if (code == ExitCode::interrupted && *subscribed) {
        code = ExitCode::ok;
        // The command's callback drops the returned code, so the context has to be corrected as
        // well.
        context.setExitCode(code);
    }
    return code;
}

}  // namespace

void addWatchCommand(CLI::App& app, Context& context) {
    // Parsing happens after this function has returned; the callback's copy of the pointer keeps
    // the option fields alive until then.
    auto options = std::make_shared<WatchOptions>();
    auto* command = app.add_subcommand(
        "watch", "Follow the changes an agent's LAN watch finds: devices joining, gone, moved");
    addAgentOptions(*command, options->agent, AgentPresence::required);
    command->add_flag("--json", options->json,
                      "One JSON object per change, as the agent's --on-change command gets it "
                      "({\"change\",\"network\",\"ip\",\"from\",\"mac\",\"old_mac\",\"name\","
                      "\"old_name\"})");
    command->footer(
        "Subscribes to the changes of the agent's watch (korvel-agent --watch NETWORK) and "
        "prints\neach as the agent finds it, one line per change, until Ctrl-C, which ends the "
        "subscription\nwith exit code 0. The agent must allow it like the toolkit (\"Weitere "
        "Messungen erlauben\" or\nkorvel-agent --allow-toolkit). Exit code 1 when the agent "
        "refuses (no watched network) or\nends the subscription. " +
        agentHelp() + "\nExample: korvel watch --agent Werkstatt\n" +
        "Example: korvel watch --agent 192.168.1.5 --json | jq .\n" + exitCodeHelp());
    command->callback([&context, options] { runWatch(context, *options); });
}

}  // namespace korvel::cli
