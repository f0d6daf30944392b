/*
 * Implements the `hello` subcommand, which connects to an agent, waits for its hello event and
 * prints it as text or as one JSON line. addHelloCommand binds the options that runHello later
 * reads, and runHello does its work in a coroutine under runCommand.
 */
#include "AgentKit/protocol/AgentErrorException.h"
#include "cli/commands/AgentAccess.h"
#include "cli/commands/AgentCommands.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <memory>
#include <string>

namespace korvel::cli {

namespace {

struct HelloOptions {
    AgentOptions agent;
    bool json = false;
};

// The labels are padded to ten characters so the values line up; a field the agent left out prints
// as "-".
void printHello(const Context& context, const AgentEvent& hello) {
    auto& out = context.out();
    out << "Agent:    " << hello.name.value_or("-") << '\n'
        << "Protocol: " << (hello.version ? std::to_string(*hello.version) : "-") << '\n'
        << "System:   " << hello.system.value_or("-") << '\n'
        << std::flush;
}

ExitCode runHello(Context& context, const HelloOptions& options) {
    std::shared_ptr<AgentConnection> connection;
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        connection = co_await connectToAgent(context, options.agent);
        // Without a connection there is nothing to report here; the exit code already held by
        // `context` is passed on.
        if (!connection) co_return context.exitCode();
        std::optional<AgentEvent> hello;
        std::optional<AgentError> failure;
        try {
            hello = co_await connection->hello();
        } catch (const AgentErrorException& error) {
            failure = error.error();
        }
        // Must come before `*hello` is read, because after a caught exception the optional is
        // still empty.
        if (failure) co_return reportAgentError(context, *failure);
        if (options.json) {
            printJSONLine(context, eventJSON(*hello));
        } else {
            printHello(context, *hello);
        }
        co_return ExitCode::ok;
    });
    // The connection lives outside the coroutine, so this close is reached on the error returns
    // too.
    if (connection) connection->close();
    return code;
}

}  // namespace

void addHelloCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<HelloOptions>();
    auto* command = app.add_subcommand(
        "hello",
        "Connect to an agent with its pairing code and show its name, protocol and system");
    addAgentOptions(*command, options->agent);
    command->add_flag("--json", options->json,
                      "The agent's hello event as it came: {\"event\":\"hello\",\"id\",\"name\","
                      "\"system\",\"version\"}");
    command->footer(agentHelp() +
                    "\nExample: korvel hello --agent 192.168.1.20 --code 7K3M-Q9TZ-0B4R\n" +
                    exitCodeHelp());
    // Copies the shared_ptr, which keeps the options alive, but holds `context` by reference, so
    // `context` must outlive the parse.
    command->callback([&context, options] { runHello(context, *options); });
}

}  // namespace korvel::cli
