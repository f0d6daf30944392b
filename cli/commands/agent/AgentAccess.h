// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/client/AgentBrowser.h"
#include "AgentKit/client/AgentConnection.h"
#include "AgentKit/protocol/AgentError.h"
#include "cli/support/Context.h"

#include <CLI/CLI.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the agent subcommands share: finding the agent named on the command line, its pairing
// code, connecting, and how failures become exit codes.
namespace korvel::cli {

// --agent and --code of a subcommand that talks to an agent.
struct AgentOptions {
    std::string agent;
    std::optional<std::string> code;
};

// Whether a subcommand needs an agent, or can also measure from this machine.
enum class AgentPresence { required, optional };

// Adds --agent and --code to `command`; --code only goes with --agent.
void addAgentOptions(CLI::App& command, AgentOptions& options, AgentPresence presence);

// The help paragraph on AGENT and where the code comes from.
std::string agentHelp();

// The account under which `pair` keeps the code of `agent` in the secret store: the same for
// every way of writing one address ("host" and "host:5033").
std::string codeAccount(const std::string& agent);

// The code to use: --code, then KORVEL_CODE, then the code stored by `pair`.
std::optional<std::string> pairingCode(const Context& context, const AgentOptions& options);

// The stored code of `agent`, replaced or removed; false when the store refused.
bool storeCode(const std::string& agent, const std::string& code);
bool removeCode(const std::string& agent, bool& existed);

// Where `agent` points: an address with a port or an IP literal as typed; any other text is
// looked for as a DNS-SD instance name for a moment and, when no agent of that name shows up,
// taken as a host name with the agent's port. Nothing when it is neither.
asio::awaitable<std::optional<AgentBrowser::Found>> locateAgent(Context& context,
                                                                const std::string& agent);

// Locates the agent, derives the key and waits until the connection is ready. On failure the
// error is printed, the exit code set, and nothing returned.
asio::awaitable<std::shared_ptr<AgentConnection>> connectToAgent(Context& context,
                                                                 const AgentOptions& options);

// Connects as connectToAgent does and asks for the agent's hello. On failure the error is
// printed, the exit code set and nothing returned. `connection` receives the connection, so
// that the caller closes it once the command is over.
asio::awaitable<std::optional<AgentEvent>> helloFromAgent(
    Context& context, const AgentOptions& options, std::shared_ptr<AgentConnection>& connection);

// Connects as connectToAgent does, asks for the hello and checks that the agent serves `kind`
// (its `requests`): an agent that does not know a kind never answers it, so none is sent to
// one that does not list it. On failure the error is printed (exit code 1 for a kind the agent
// does not serve) and nothing returned; `connection` receives the connection either way, so
// that the caller closes it. `json` leaves out the line that names the agent that measures.
asio::awaitable<std::optional<AgentEvent>> agentServing(
    Context& context, const AgentOptions& options, std::string_view kind, bool json,
    std::shared_ptr<AgentConnection>& connection);

// The message for a hello whose agent does not serve `kind`; nothing when it does.
std::optional<std::string> kindMissing(const AgentEvent& hello, std::string_view kind);

// How a request's stream ended: after its last event, with the agent's error event (its
// message), or with the connection's failure.
struct RequestEnd {
    std::optional<std::string> remoteError;
    std::optional<AgentError> failure;
};

// Reads `events` to their end, handing each event to `onEvent` as it arrives.
asio::awaitable<RequestEnd> readEvents(platform::EventStream<AgentEvent>& events,
                                       const std::function<void(const AgentEvent&)>& onEvent);

// What an agent's arp request came to: its table (the last arp event wins) and how it ended.
struct ARPTableEnd {
    std::vector<ARPRecord> entries;
    RequestEnd end;
};

// Asks the agent for the ARP table of `network` (absent: the agent's choice) and reads the
// request's events to their end, handing each to `onEvent` (optional) as it arrives.
asio::awaitable<ARPTableEnd> readARPTable(AgentConnection& connection,
                                          const std::optional<std::string>& network,
                                          const std::function<void(const AgentEvent&)>& onEvent);

// Prints the failure or the agent's error of `end` and returns its exit code; ok for a
// request that ended well.
ExitCode reportEnd(Context& context, const RequestEnd& end);

// For a command that is over, from the main thread: lets lines still queued leave (the cancel
// that Ctrl-C made), then ends the TLS session with close_notify and waits for the agent's
// close, each for at most a second. Nothing without a connection.
void closeAfterSends(const std::shared_ptr<AgentConnection>& connection);

// Prints `error` and returns its exit code: 1 for the agent's own error, 3 for the rest.
ExitCode reportAgentError(Context& context, const AgentError& error);

// The event as the agent sent it, as one JSON object.
nlohmann::json eventJSON(const AgentEvent& event);

}  // namespace korvel::cli
