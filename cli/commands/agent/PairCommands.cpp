// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/pairing/AgentPairing.h"
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/agent/AgentCommands.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <memory>
#include <string>

namespace korvel::cli {

namespace {

// Stores a pairing code for an agent after trying it out, and removes it again. Pairing goes
// through a full connection and hello before it touches the secret store, so a failed attempt
// leaves an earlier code in place. Unpairing works on the store alone and needs no agent. Both
// derive the account from the AGENT text, so it should be written the same way each time.
struct PairOptions {
    std::string agent;
    std::string code;
    bool json = false;
};

ExitCode runPair(Context& context, const PairOptions& options) {
    std::shared_ptr<AgentConnection> connection;
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        // Filling in the code here means pairingCode returns it directly, so neither KORVEL_CODE
        // nor an older stored code can stand in for the one being tested.
        AgentOptions access{options.agent, options.code};
        // The handshake proves the code; the hello shows whom it belongs to.
        auto hello = co_await helloFromAgent(context, access, connection);
        if (!hello) co_return context.exitCode();
        // The dereference below relies on connectToAgent, which has already refused any code that
        // normalize() rejects; a hello could not have arrived otherwise.
        auto normalized = AgentPairing::normalize(options.code);
        // The code is stored in its formatted spelling, not as typed, and storeCode compares
        // exactly that text when it reads it back.
        if (!storeCode(options.agent, AgentPairing::format(*normalized))) {
            co_return fail(context, ExitCode::measurementError,
                           "the code could not be stored in the secret store");
        }
        // An agent that sends no name is called by what the user typed. The code is filed under
        // the typed text in either case, not under the name from the hello.
        std::string name = hello->name.value_or(options.agent);
        if (options.json) {
            printJSONLine(context, {{"agent", options.agent}, {"name", name}, {"stored", true}});
        } else {
            context.out() << "Paired with " << shown(name) << "; the code is stored for "
                          << options.agent << ".\n"
                          << std::flush;
        }
        co_return ExitCode::ok;
    });
    closeAfterSends(connection);
    return code;
}

struct UnpairOptions {
    std::string agent;
    bool json = false;
};

ExitCode runUnpair(Context& context, const UnpairOptions& options) {
    bool existed = false;
    // A missing code is no failure: removeCode succeeds with `existed` false, and the command
    // reports that nothing was stored and still exits with ok.
    if (!removeCode(options.agent, existed)) {
        return fail(context, ExitCode::measurementError,
                    "the code could not be removed from the secret store");
    }
    if (options.json) {
        printJSONLine(context, {{"agent", options.agent}, {"removed", existed}});
    } else if (existed) {
        context.out() << "The code for " << options.agent << " is removed.\n" << std::flush;
    } else {
        context.out() << "No code was stored for " << options.agent << ".\n" << std::flush;
    }
    // This command runs without runCommand, so it sets the exit code on the context itself.
    context.setExitCode(ExitCode::ok);
    return ExitCode::ok;
}

}  // namespace

void addPairCommands(CLI::App& app, Context& context) {
    auto pair = std::make_shared<PairOptions>();
    auto* command = app.add_subcommand(
        "pair", "Check a pairing code against an agent (hello) and store it for that agent");
    command
        ->add_option("AGENT", pair->agent, "The agent: DNS-SD name, host, host:port or [v6]:port")
        ->required();
    command->add_option("CODE", pair->code, "The 12-character code the agent shows")->required();
    command->add_flag("--json", pair->json,
                      "One JSON object: {\"agent\":…,\"name\":<the agent's name>,\"stored\":true}");
    command->footer(
        "The code is stored in the per-user secret store ($XDG_CONFIG_HOME/korvel-agent/, only "
        "readable by you) and used by hello, trace and arp for this AGENT when neither --code "
        "nor KORVEL_CODE is given. " +
        agentHelp() + "\nExample: korvel pair Werkstatt 7K3M-Q9TZ-0B4R\n" + exitCodeHelp());
    command->callback([&context, pair] { runPair(context, *pair); });

    auto unpair = std::make_shared<UnpairOptions>();
    // The pointer is reused for the second subcommand. That leaves "pair" intact, since CLI11 owns
    // it and its callback captured the options, not `command`.
    command = app.add_subcommand("unpair", "Forget the pairing code stored for an agent");
    command->add_option("AGENT", unpair->agent, "The agent as given to `korvel pair`")->required();
    command->add_flag("--json", unpair->json,
                      "One JSON object: {\"agent\":…,\"removed\":<whether a code was stored>}");
    command->footer("Example: korvel unpair Werkstatt\n" + exitCodeHelp());
    command->callback([&context, unpair] { runUnpair(context, *unpair); });
}

}  // namespace korvel::cli
