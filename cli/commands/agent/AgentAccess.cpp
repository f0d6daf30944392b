// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/agent/AgentAccess.h"

#include "AgentKit/arp/ARPReport.h"
#include "AgentKit/pairing/AgentKeychain.h"
#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/protocol/AgentProtocol.h"
#include "SubnetKit/addresses/IPv4.h"
#include "SubnetKit/addresses/IPv6.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Task.h"
#include "platform/storage/SecretStore.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <future>

namespace korvel::cli {

namespace {

// How long a bare name is looked for by DNS-SD before it is taken as a host name.
constexpr auto instanceSearch = std::chrono::seconds(2);

// Text that can only mean an address: it names a port or is an IP literal.
std::optional<AgentBrowser::Found> typedAddress(const std::string& agent) {
    // A text that manual() accepts may still be a bare name, so it is looked at once more before
    // it counts as an address. The dereference of `parsed` relies on manual() having accepted the
    // same text.
    auto found = AgentBrowser::Found::manual(agent);
    if (!found) return std::nullopt;
    auto parsed = AgentProtocol::parseAddress(agent);
    bool literal = IPv4::parse(parsed->host) || IPv6::parse(parsed->host);
    // "Werkstatt" has no colon and is no literal, so it is left to the DNS-SD search;
    // "werkstatt:5033" has a colon and is taken as typed. An IPv4 literal carries no colon, which
    // is why the literal test stands beside the colon test.
    if (agent.find(':') == std::string::npos && !literal) return std::nullopt;
    return found;
}

std::unique_ptr<platform::SecretStore> codeStore() {
    return platform::openUserSecretStore(AgentKeychain::service);
}

}  // namespace

void addAgentOptions(CLI::App& command, AgentOptions& options, AgentPresence presence) {
    auto* agent = command.add_option("--agent", options.agent,
                                     "The agent: its DNS-SD name (see `korvel agents`), host, "
                                     "host:port or [v6]:port");
    if (presence == AgentPresence::required) agent->required();
    command
        .add_option("--code", options.code,
                    "Pairing code as the agent shows it (default: $KORVEL_CODE, then the code "
                    "stored by `korvel pair`)")
        ->needs(agent);
}

std::string agentHelp() {
    return "AGENT is a DNS-SD instance name, host, host:port or [v6]:port (port 5033 by "
           "default); a name that no agent advertises within 2 s is taken as a host name. The "
           "code comes from --code, then KORVEL_CODE, then the code stored by `korvel pair`.";
}

std::string codeAccount(const std::string& agent) {
    // The agent keeps its own code under "own:<name>"; a client's codes live apart from it.
    if (auto address = typedAddress(agent)) return "client:" + address->name;
    // A bare name goes in exactly as typed, with no search on the network, so the account is known
    // before locateAgent runs. The spelling matters: "Werkstatt" and "werkstatt" give different
    // accounts.
    return "client:" + agent;
}

std::optional<std::string> pairingCode(const Context& context, const AgentOptions& options) {
    // A given --code wins even when it is empty, whereas an empty KORVEL_CODE counts as unset and
    // falls through to the store. The secret store is opened only when neither of the two supplies
    // a code.
    if (options.code) return options.code;
    if (auto code = context.environment("KORVEL_CODE"); code && !code->empty()) return code;
    return AgentKeychain::read(*codeStore(), codeAccount(options.agent));
}

bool storeCode(const std::string& agent, const std::string& code) {
    auto store = codeStore();
    auto account = codeAccount(agent);
    AgentKeychain::write(*store, code, account);
    // Success is judged by reading the code back, not by anything write() reports. The comparison
    // is on the exact text, so a caller should pass the code in the form in which it is to be
    // kept, as runPair does with its formatted code.
    return AgentKeychain::read(*store, account) == code;
}

bool removeCode(const std::string& agent, bool& existed) {
    auto store = codeStore();
    auto account = codeAccount(agent);
    // This has to be read before the removal, which wipes out the answer. With nothing stored the
    // function still returns true and `existed` is false, so the caller can tell "removed" from
    // "was never there".
    existed = AgentKeychain::read(*store, account).has_value();
    AgentKeychain::remove(*store, account);
    return !AgentKeychain::read(*store, account);
}

asio::awaitable<std::optional<AgentBrowser::Found>> locateAgent(Context& context,
                                                                const std::string& agent) {
    if (auto address = typedAddress(agent)) co_return address;

    // The browser reports on its own strand; a match comes here through a stream, which the
    // end of the search finishes.
    auto created = platform::EventStream<AgentBrowser::Found>::create();
    // Copies of the sink go to the browser's callback and to the timer task, so whichever acts
    // first ends the single wait on `matches` below.
    auto& matches = created.first;
    auto sink = created.second;
    AgentBrowser browser(context.runtime(),
                         [sink, agent](const std::vector<AgentBrowser::Found>& agents) {
                             for (const auto& found : agents) {
                                 // The name must match exactly. The callback may see the same
                                 // agent in several reports and yield it again; one value is taken
                                 // from the stream, so repeats do no harm.
                                 if (found.name == agent) sink.yield(found);
                             }
                         });
    browser.start();
    // Without this task a name that nobody advertises would leave the wait below without an end:
    // finishing the stream makes next() return empty, which leads to the host name fallback.
    auto searchEnd = platform::spawnTask(
        context.runtime(), [sink](platform::TaskHandle) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, instanceSearch);
            co_await timer.async_wait(asio::use_awaitable);
            sink.finish();
        });
    auto match = co_await matches.next();
    // Both helpers are stopped as soon as the wait is over, whether it brought a match or ran out
    // of time, so that neither goes on working for a search that has its answer.
    searchEnd.cancel();
    browser.cancel();
    if (match) co_return match;
    // The search came up empty, so the text is tried as a host name. The result is itself
    // optional, and connectToAgent turns an empty one into its "not found" error.
    co_return AgentBrowser::Found::manual(agent);
}

asio::awaitable<std::shared_ptr<AgentConnection>> connectToAgent(Context& context,
                                                                 const AgentOptions& options) {
    // The code is settled before any network work, so a missing or malformed one fails at once and
    // not after the two-second search.
    auto code = pairingCode(context, options);
    if (!code) {
        fail(context, ExitCode::connection,
             AgentError::invalidCode().description() +
                 " (No code given: use --code or KORVEL_CODE, or store one with `korvel pair`.)");
        co_return nullptr;
    }
    // The normalized form is used here just as a test; the code goes on to create() as the user
    // gave it.
    if (!AgentPairing::normalize(*code)) {
        reportAgentError(context, AgentError::invalidCode());
        co_return nullptr;
    }
    ProgressLine progress(context);
    progress.show("Looking for " + options.agent + " …");
    auto found = co_await locateAgent(context, options.agent);
    if (!found) {
        fail(context, ExitCode::connection, "Der Agent wurde nicht gefunden.");
        co_return nullptr;
    }
    progress.show("Connecting to " + shown(found->name) + " …");
    // The code is a pairing code (checked above), so create() has nothing to refuse.
    auto connection = AgentConnection::create(found->endpoint, *code, context.runtime());
    // Declared outside the block so that the interrupt watch is gone before the outcome is
    // evaluated and printed.
    std::optional<AgentError> failure;
    {
        // The wait for the handshake is not cancellable by itself: Ctrl-C closes the
        // connection, which ends it at once.
        InterruptWatch interrupt(context.runtime(),
                                 [weak = std::weak_ptr<AgentConnection>(connection)] {
                                     // The watch holds a weak pointer, so it does not prolong the
                                     // life of the connection; if the connection is already gone,
                                     // Ctrl-C finds nothing to close.
                                     if (auto connection = weak.lock()) connection->close();
                                 });
        auto ready = co_await connection->waitUntilReady();
        if (!ready) failure = ready.error();
    }
    // The progress line is cleared first, so that an error message or the command's own output
    // does not land on it.
    progress.clear();
    auto cancellation = co_await asio::this_coro::cancellation_state;
    // Closing the connection on Ctrl-C makes the handshake wait fail like a network error would.
    // The cancellation state tells the two apart: an interrupted attempt sets its exit code
    // without printing an error, while a failure with no cancellation is reported below. A
    // connection that did become ready is returned either way.
    if (failure && cancellation.cancelled() != asio::cancellation_type::none) {
        context.setExitCode(ExitCode::interrupted);
        co_return nullptr;
    }
    if (failure) {
        reportAgentError(context, *failure);
        co_return nullptr;
    }
    co_return connection;
}

// GCC 12 pairs asio's frame allocation with the frame's own operator delete once it inlines
// this coroutine's ramp, and reports a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::optional<AgentEvent>> helloFromAgent(
    Context& context, const AgentOptions& options, std::shared_ptr<AgentConnection>& connection) {
    // The caller's pointer is set before the hello is asked for, so the caller can close the
    // connection even when the hello then fails.
    connection = co_await connectToAgent(context, options);
    std::optional<AgentEvent> hello;
    std::optional<AgentError> failure;
    // A null connection means that connectToAgent has already dealt with the failure and set the
    // exit code, so `failure` stays empty and nothing is reported twice.
    if (connection) {
        auto answer = co_await connection->hello();
        if (answer) {
            hello = answer.value();
        } else {
            failure = answer.error();
        }
    }
    if (failure) reportAgentError(context, *failure);
    co_return hello;
}
#pragma GCC diagnostic pop

std::optional<std::string> kindMissing(const AgentEvent& hello, std::string_view kind) {
    std::string agent = "Der Agent „" + hello.name.value_or("?") + "“";
    std::string quoted = "„" + std::string(kind) + "“";
    // An absent list and a list without the kind are different cases. The first asks for the agent
    // to be updated, the second points to the setting with which the owner allows further
    // measurements. An empty list belongs to the second case.
    if (!hello.requests) {
        return agent + " ist zu alt für " + quoted +
               ": Er nennt die Anfragen nicht, die er ausführt. Bitte den Agenten aktualisieren.";
    }
    for (const auto& served : *hello.requests) {
        if (served == kind) return std::nullopt;
    }
    return agent + " führt " + quoted +
           " nicht aus: Sein Besitzer hat weitere Messungen nicht erlaubt (Schalter „Weitere "
           "Messungen erlauben“ oder korvel-agent --allow-toolkit).";
}

asio::awaitable<std::optional<AgentEvent>> agentServing(
    Context& context, const AgentOptions& options, std::string_view kind, bool json,
    std::shared_ptr<AgentConnection>& connection) {
    auto hello = co_await helloFromAgent(context, options, connection);
    if (!hello) co_return std::nullopt;
    // The connection stays open on this path; the caller still holds it and closes it.
    if (auto missing = kindMissing(*hello, kind)) {
        fail(context, ExitCode::measurementError, *missing);
        co_return std::nullopt;
    }
    if (!json) {
        // Flushed at once so that the line is out before the measurement's own output begins.
        context.out() << "Measured by agent " << shown(hello->name.value_or("?")) << '\n'
                      << std::flush;
    }
    co_return hello;
}

asio::awaitable<RequestEnd> readEvents(platform::EventStream<AgentEvent>& events,
                                       const std::function<void(const AgentEvent&)>& onEvent) {
    RequestEnd end;
    for (;;) {
        auto event = co_await AgentConnection::next(events);
        // The result has two layers: an error means the connection failed, while a success holding
        // no event means the stream came to its regular end.
        if (!event) {
            end.failure = event.error();
            break;
        }
        if (!event.value()) break;
        const AgentEvent& received = *event.value();
        // `onEvent` must hold a function, since calling an empty std::function throws.
        // readARPTable, whose own callback is optional, therefore wraps it. Error events are
        // passed on too, so a JSON listing contains them.
        onEvent(received);
        // An error event does not leave the loop; reading goes on until the stream ends. Both
        // fields of `end` can thus be set, and with several error events the last message stays.
        if (received.event == AgentEvent::Kind::error) {
            end.remoteError = received.message.value_or("Fehler");
        }
    }
    co_return end;
}

asio::awaitable<ARPTableEnd> readARPTable(AgentConnection& connection,
                                          const std::optional<std::string>& network,
                                          const std::function<void(const AgentEvent&)>& onEvent) {
    auto events = connection.request(ARPReport::request(AgentConnection::newRequestID(), network));
    ARPReport report;
    // The lambda refers to `report` and `onEvent` by reference, which holds because the coroutine
    // waits for readEvents before it returns. The caller in turn has to keep `connection` and the
    // other reference arguments alive until this coroutine is done.
    std::function<void(const AgentEvent&)> take = [&](const AgentEvent& event) {
        if (onEvent) onEvent(event);
        report.take(event);
    };
    RequestEnd end = co_await readEvents(events, take);
    co_return ARPTableEnd{std::move(report.entries), std::move(end)};
}

ExitCode reportEnd(Context& context, const RequestEnd& end) {
    // The connection's failure comes before the agent's message: when both are set, just the
    // failure is printed and decides the exit code.
    if (end.failure) return reportAgentError(context, *end.failure);
    if (end.remoteError) return fail(context, ExitCode::measurementError, *end.remoteError);
    return ExitCode::ok;
}

void closeAfterSends(const std::shared_ptr<AgentConnection>& connection) {
    if (!connection) return;
    // The program exits next: the connection ends as a TLS peer should before it does.
    auto done = std::make_shared<std::promise<void>>();
    // The caller's thread blocks on this future while the runtime runs the task, so calling this
    // from a thread the runtime needs for that task would hang. The promise is shared because the
    // task and its error handler both hold it.
    auto finished = done->get_future();
    platform::spawnTask(
        connection->runtime(),
        [connection, done](platform::TaskHandle) -> asio::awaitable<void> {
            co_await connection->finish(std::chrono::seconds(1));
            done->set_value();
        },
        [done](const std::exception_ptr&) { done->set_value(); });
    finished.wait();
}

ExitCode reportAgentError(Context& context, const AgentError& error) {
    auto code = error.code() == AgentError::Code::remote ? ExitCode::measurementError
                                                         : ExitCode::connection;
    return fail(context, code, error.description());
}

nlohmann::json eventJSON(const AgentEvent& event) {
    auto line = AgentCoding::encodeLine(event);
    // An event that cannot be encoded still yields an object with its kind and id, so a JSON
    // listing does not lose the line.
    if (!line)
        return nlohmann::json{{"event", std::string(rawText(event.event))}, {"id", event.id}};
    // With exceptions turned off, text that does not parse gives a discarded value instead of a
    // throw. nlohmann::json sorts its keys, so they come out alphabetically, whatever order the
    // encoded line had.
    return nlohmann::json::parse(*line, nullptr, false);
}

}  // namespace korvel::cli
