// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/agent/AgentCommands.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <memory>
#include <string>

namespace korvel::cli {

namespace {

// Connects to an agent, asks for its hello and prints it as text or as one JSON object. runHello
// keeps the connection outside the coroutine, so that after runCommand returns it can still be
// closed in order, on success and on failure alike.
struct HelloOptions {
    AgentOptions agent;
    bool json = false;
};

void printHello(const Context& context, const AgentEvent& hello) {
    auto& out = context.out();
    // Fields the agent left out print as "-", so these three lines are there for any hello.
    out << "Agent:    " << shown(hello.name.value_or("-")) << '\n'
        << "Protocol: " << (hello.version ? std::to_string(*hello.version) : "-") << '\n'
        << "System:   " << shown(hello.system.value_or("-")) << '\n';
    // Agents from before the list do not send it.
    if (hello.requests) {
        std::string kinds;
        // The separator is put before every kind but the first: "trace" and "arp" become "trace,
        // arp".
        for (const auto& kind : *hello.requests) kinds += (kinds.empty() ? "" : ", ") + kind;
        out << "Requests: " << shown(kinds) << '\n';
    }
    out << std::flush;
}

ExitCode runHello(Context& context, const HelloOptions& options) {
    std::shared_ptr<AgentConnection> connection;
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        auto hello = co_await helloFromAgent(context, options.agent, connection);
        // helloFromAgent has already printed the error and set the exit code, so that code is
        // handed on unchanged.
        if (!hello) co_return context.exitCode();
        if (options.json) {
            printJSONLine(context, eventJSON(*hello));
        } else {
            printHello(context, *hello);
        }
        co_return ExitCode::ok;
    });
    // This blocks until the session has ended, so it runs here on the calling thread and not
    // inside the coroutine. It does nothing if no connection came about.
    closeAfterSends(connection);
    return code;
}

}  // namespace

void addHelloCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<HelloOptions>();
    auto* command = app.add_subcommand(
        "hello",
        "Connect to an agent with its pairing code and show its name, protocol, system and the "
        "requests it serves");
    addAgentOptions(*command, options->agent, AgentPresence::required);
    command->add_flag("--json", options->json,
                      "The agent's hello event as it came: {\"event\":\"hello\",\"id\",\"name\","
                      "\"requests\",\"system\",\"version\"}");
    command->footer(agentHelp() +
                    "\nExample: korvel hello --agent 192.168.1.20 --code 7K3M-Q9TZ-0B4R\n" +
                    exitCodeHelp());
    // The options are held by shared pointer because CLI11 fills them and runs the callback after
    // this function has returned; `context` is held by reference and must outlive the app's
    // parsing.
    command->callback([&context, options] { runHello(context, *options); });
}

}  // namespace korvel::cli
