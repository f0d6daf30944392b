// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPRun.h"
#include "AgentKit/neighbours/NeighboursReport.h"
#include "ProbeKit/addressing/ReverseDNS.h"
#include "ProbeKit/interfaces/LocalNetwork.h"
#include "ProbeKit/interfaces/OwnHardwareAddresses.h"
#include "ProbeKit/survey/IPv6Survey.h"
#include "ProbeKit/survey/LANSurvey.h"
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/history/HistoryCommands.h"
#include "cli/commands/history/HistoryStore.h"
#include "cli/commands/probe/LANScan.h"
#include "cli/commands/probe/ProbeTarget.h"
#include "cli/commands/probe/ScanOutput.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"
#include "cli/support/Spinner.h"
#include "platform/runtime/Blocking.h"

#include <asio/this_coro.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvel::cli {

namespace {

// Reverse lookups in flight at once: each waits on the resolver, mostly for nothing.
constexpr int parallelLookups = 32;

// Scans an IPv4 network and prints its hosts, either with a survey run on this machine or with one
// requested from an agent. The network text is checked first; then one of two coroutines builds a
// ScanRecord, and from there both ways share the same steps: optional name lookup, printing,
// optional saving. A source that yields no record leaves the exit code in the context, where the
// caller picks it up. IPv6 addresses are an addition to the IPv4 result, so failing to get them
// does not fail the scan. The agent connection is owned by the outermost function, which closes it
// after the coroutine has ended.
struct LANOptions {
    std::string network;
    AgentOptions agent;  // no agent: the scan runs here
    bool save = false;
    bool names = false;
    bool json = false;
};

// The scan from this machine: its own survey (sweep and neighbour table), with round-trip times.
asio::awaitable<std::optional<ScanRecord>> scanHere(Context& context, const IPv4Network& network) {
    // Without a prober there is no scan. The exit code has to be set before the empty return,
    // because runLAN answers an empty result with whatever code the context holds.
    auto prober = openProber(context, ProbeAddress::Family::v4);
    if (!prober) {
        context.setExitCode(ExitCode::measurementError);
        co_return std::nullopt;
    }
    auto total = static_cast<std::int64_t>(network.usableHostCount());
    ProgressLine progress(context);
    progress.show("Sweeping " + network.description() + " …");
    // Captures `progress` by reference, which holds because the survey is awaited in this same
    // coroutine, so the line outlives the calls to the handler.
    LANSurvey::ProgressHandler onProgress = [&progress, total](const LANSurvey::Progress& step) {
        progress.show("Swept " + std::to_string(step.done) + " of " + std::to_string(total) +
                      " addresses, " + std::to_string(step.answered) + " answered");
    };
    platform::TaskHandle never;  // Ctrl-C ends the whole command
    std::optional<LANSurvey::Result> surveyed =
        co_await LANSurvey::survey(context.runtime(), network, prober, never, onProgress);
    // Cleared before the result is looked at, so that neither the early return nor later output
    // shares a line with the progress text.
    progress.clear();
    if (!surveyed) {  // only a cancelled survey has no result
        context.setExitCode(ExitCode::measurementError);
        co_return std::nullopt;
    }
    ScanRecord record = LANScan::record(network, *surveyed, OwnHardwareAddresses::read());

    // The devices' IPv6 addresses, from the IPv6 neighbours of the links the network is on.
    auto allLinks = IPv6Survey::links(std::nullopt);
    // From here on the IPv4 record is complete. No list of links, no link on this network or no
    // neighbour result each end with the record as it stands, not with an error.
    if (!allLinks) co_return record;
    auto links = LANScanRecord::linksOf(network, LocalNetwork::interfaces(), *allLinks);
    if (links.empty()) co_return record;
    progress.show("Asking the IPv6 neighbours …");
    const double wait = IPv6Survey::replyWait;
    std::optional<std::vector<IPv6Neighbour>> neighbours =
        co_await IPv6Survey::survey(context.runtime(), links, never, wait);
    progress.clear();
    if (neighbours) LANScanRecord::addIPv6(record, LANScanRecord::sightings(*neighbours));
    co_return record;
}

// The interface of the agent's ARP entries when they share one, so that its IPv6 survey asks
// only that link.
std::optional<std::string> commonInterface(const std::vector<ARPRecord>& entries) {
    // Two entries on "en0" give "en0"; "en0" and "en1" give nothing, and so does a single entry
    // without an interface. An empty table also gives nothing, since `common` is never set.
    // Nothing means that the request names no link.
    std::optional<std::string> common;
    for (const ARPRecord& entry : entries) {
        if (!entry.interface) return std::nullopt;
        if (common && *common != *entry.interface) return std::nullopt;
        common = entry.interface;
    }
    return common;
}

// The agent's IPv6 neighbours (its neighbours request) added to `record`, when the agent serves
// that kind. A failed survey leaves the scan without IPv6 addresses and says why on stderr.
asio::awaitable<void> addIPv6FromAgent(Context& context, AgentConnection& connection,
                                       const std::optional<std::string>& interface,
                                       ScanRecord& record) {
    auto events =
        connection.request(NeighboursReport::request(AgentConnection::newRequestID(), interface));
    NeighboursReport report;
    // The handler writes into `report` in this coroutine's frame; the entries are read only after
    // readEvents has finished and the end has been checked for errors.
    std::function<void(const AgentEvent&)> take = [&](const AgentEvent& event) {
        report.take(event);
    };
    RequestEnd end = co_await readEvents(events, take);
    // An error reported by the agent takes precedence over a failure of the connection in the
    // message. The exit code is left alone, so the lan command can still end with ok.
    if (end.remoteError || end.failure) {
        context.err() << "korvel: lan: the agent's IPv6 neighbours are missing: "
                      << shown(end.remoteError ? *end.remoteError : end.failure->description())
                      << '\n';
        co_return;
    }
    LANScanRecord::addIPv6(record, LANScan::sightingsFromAgent(report.entries));
}

// The scan from the agent's sweep and table (its arp request), which carry no round-trip
// times. On failure the error is printed and the exit code set. `connection` keeps the
// connection for the caller to close.
asio::awaitable<std::optional<ScanRecord>> scanOnAgent(
    Context& context, const LANOptions& options, const IPv4Network& network,
    std::shared_ptr<AgentConnection>& connection) {
    // Fills the caller's `connection` and yields the agent's greeting, which is kept because it is
    // needed again below to see whether the agent lists "neighbours".
    std::optional<AgentEvent> hello = co_await helloFromAgent(context, options.agent, connection);
    if (!hello) co_return std::nullopt;
    auto executor = co_await asio::this_coro::executor;
    Spinner spinner(context, executor, "Sweeping " + network.description() + " on the agent …");
    std::optional<std::string> text = network.description();
    // An empty handler: nothing is shown per entry here, since the table is used as a whole once
    // it has been read.
    std::function<void(const AgentEvent&)> none;
    ARPTableEnd table = co_await readARPTable(*connection, text, none);
    // Stopped before reportEnd, which may print an error that would otherwise run into the
    // spinner's line.
    spinner.stop();
    if (reportEnd(context, table.end) != ExitCode::ok) co_return std::nullopt;
    ScanRecord record = LANScan::recordFromAgent(network, table.entries);
    // An agent that does not list the kind would never answer it; its scan has IPv4 only.
    if (!kindMissing(*hello, "neighbours")) {
        Spinner asking(context, executor, "Asking the IPv6 neighbours on the agent …");
        std::optional<std::string> interface = commonInterface(table.entries);
        co_await addIPv6FromAgent(context, *connection, interface, record);
    }
    co_return record;
}

// Prints the hosts in record order and counts in the same pass, so the totals always match the
// rows above them. Answered hosts are derived, not counted: 12 hosts of which 3 are arpOnly give 9
// answered.
void printScan(Context& context, const ScanRecord& record, const LANOptions& options,
               double seconds) {
    ScanOutput::Vendors vendors(context);
    std::int64_t onlyInTable = 0;
    std::int64_t withMAC = 0;
    std::int64_t withIPv6 = 0;
    for (const ScanHost& host : record.hosts) {
        // A bool adds 1 or 0. A host without the arpOnly field adds 0 and therefore counts as
        // answered.
        onlyInTable += host.arpOnly.value_or(false);
        withMAC += host.mac.has_value();
        withIPv6 += !host.ipv6.empty();
        if (options.json) {
            printJSONLine(context, ScanOutput::hostJSON(host, vendors));
        } else {
            context.out() << ScanOutput::hostLine(host, vendors) << '\n';
        }
    }
    auto hostCount = static_cast<std::int64_t>(record.hosts.size());
    if (options.json) {
        auto summary = ScanOutput::scanJSON(record);
        // The key is present only for an agent's scan, so a reader of the JSON can tell from its
        // absence that the scan ran here.
        if (!options.agent.agent.empty()) summary["agent"] = options.agent.agent;
        summary["answered"] = hostCount - onlyInTable;
        summary["tableOnly"] = onlyInTable;
        summary["withMAC"] = withMAC;
        summary["withIPv6"] = withIPv6;
        summary["seconds"] = seconds;
        summary["saved"] = options.save;
        printJSONLine(context, summary);
        return;
    }
    context.out() << hostCount << " hosts in " << record.network << ": " << hostCount - onlyInTable
                  << " of " << record.probed << " addresses answered, " << onlyInTable
                  << " only in the neighbour table, " << withMAC << " with MAC, " << withIPv6
                  << " with IPv6 (" << fixed(seconds, 1) << " s)\n"
                  << std::flush;
}

// `network` is taken by value and so lives in the coroutine frame. The other parameters are
// references and have to outlive the coroutine; runLANCommand holds them until runCommand returns.
// `connection` is set only on the agent path.
asio::awaitable<ExitCode> runLAN(Context& context, const LANOptions& options, IPv4Network network,
                                 std::shared_ptr<AgentConnection>& connection) {
    auto started = std::chrono::steady_clock::now();
    std::optional<ScanRecord> scanned;
    if (options.agent.agent.empty()) {
        scanned = co_await scanHere(context, network);
    } else {
        scanned = co_await scanOnAgent(context, options, network, connection);
    }
    // The error has already been reported by the source; only its exit code is passed on.
    if (!scanned) co_return context.exitCode();
    ScanRecord& record = *scanned;

    if (options.names) {
        ProgressLine progress(context);
        progress.show("Looking up the names of " + std::to_string(record.hosts.size()) +
                      " hosts …");
        // On the lookup pool: these may wait seconds each for a slow DNS server.
        LANScanRecord::Lookup lookup = [](std::uint32_t ip) {
            return ReverseDNS::lookupBlocking(ProbeAddress::fromIPv4(IPv4(ip)));
        };
        co_await LANScanRecord::addNames(context.runtime(), record, lookup, parallelLookups);
    }
    // Measured after the name lookup and before saving: with --names the seconds include the wait
    // for DNS, and the time for writing the history is never part of them.
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printScan(context, record, options, seconds);

    // Saving follows printing, so a history that cannot be opened or written costs the user the
    // stored copy and the exit code, but not the scan on the screen. The names are already in the
    // record and are handed to the store with it.
    if (options.save) {
        auto opened = openHistory(context);
        if (!opened) co_return context.exitCode();
        ScanStore& store = *opened;
        if (auto failure = store.save(record)) {
            co_return fail(context, ExitCode::measurementError,
                           "lan: the scan was not saved: " + failure->description());
        }
        // With --json this line is left out, because stdout should hold nothing but JSON objects.
        if (!options.json) {
            context.out() << "Saved as scan " << record.id.description() << " (korvel history show "
                          << record.id.description() << ")\n"
                          << std::flush;
        }
    }
    co_return ExitCode::ok;
}

// Refuses a bad or too large network as a usage error before a socket is opened or an agent is
// contacted. The checked value, not the user's text, is what the scan works with.
void runLANCommand(Context& context, const LANOptions& options) {
    auto checked = ARPRun::checkNetwork(options.network);
    if (!checked) {
        fail(context, ExitCode::usage,
             "lan: " + options.network + ": " + std::string(description(checked.error())) +
                 " (an IPv4 network of at most a /20, e.g. 192.168.1.0/24)");
        return;
    }
    IPv4Network network = *checked;
    // Declared outside the coroutine so that it is still reachable after runCommand, whether the
    // scan succeeded or stopped early. For a scan from this machine it stays null.
    std::shared_ptr<AgentConnection> connection;
    // The lambda is no coroutine itself: it only passes the references on to runLAN, whose frame
    // then refers to the variables of this function and not to the lambda's captures.
    runCommand(context, [&context, &options, network, &connection]() -> asio::awaitable<ExitCode> {
        return runLAN(context, options, network, connection);
    });
    closeAfterSends(connection);
}

}  // namespace

void addLANCommand(CLI::App& app, Context& context) {
    // CLI11 writes into these fields while parsing, after this function has returned. The callback
    // below shares ownership, so the bound fields stay valid until it has run.
    auto options = std::make_shared<LANOptions>();
    auto* command = app.add_subcommand(
        "lan", "Scan an IPv4 network of the LAN: who answers ICMP echo, with MAC and vendor");
    command
        ->add_option("NETWORK", options->network,
                     "IPv4 network of at most a /20, e.g. "
                     "192.168.1.0/24")
        ->required();
    addAgentOptions(*command, options->agent, AgentPresence::optional);
    command->add_flag("--save", options->save,
                      "Keep the scan in the history ($XDG_DATA_HOME/korvel/ScanHistory, at most "
                      "50 scans per network)");
    command->add_flag("--names", options->names, "Look up the reverse DNS name of every host");
    command->add_flag("--json", options->json,
                      "One JSON object per host ({\"type\":\"host\",\"ip\",\"rtt\",\"mac\","
                      "\"vendor\",\"name\",\"arpOnly\",\"ipv6\"}, absent fields left out), then "
                      "the scan ({\"type\":\"scan\",\"id\",\"date\",\"network\",\"probed\","
                      "\"hosts\",\"answered\",\"tableOnly\",\"withMAC\",\"withIPv6\",\"seconds\","
                      "\"saved\"}, and \"agent\" with --agent)");
    command->footer(
        "Every address of the network is pinged (128 in flight, 0.8 s each); the MAC addresses "
        "come\nfrom the neighbour table, which the sweep fills. Hosts that are in the table but "
        "did not\nanswer are listed as \"neighbour table only\". A locally administered "
        "(randomised) MAC\nshows \"lokal verwaltet (zufällig)\" instead of a vendor. Then the "
        "IPv6 neighbours of the links\nthe network is on are asked (as korvel neighbours does) "
        "and each device gets the IPv6\naddresses seen with its MAC.\n"
        "With --agent the agent sweeps and reads its own neighbour table (its arp request), so "
        "the\nscan shows that agent's LAN, with its IPv6 neighbours when it allows that kind; its "
        "report has no\nround-trip times (shown as \"-\", "
        "stored as 0)\nand not the agent's own address, which is never in its table. Names "
        "(--names) are looked up\nhere; --save keeps the scan here. Exit code 1 when the agent "
        "reports an error, 3 when it\ncannot be reached or refuses the code. " +
        agentHelp() +
        "\nExample: korvel lan 192.168.1.0/24 --save --names\n"
        "Example: korvel lan 192.168.1.0/24 --agent Werkstatt --save\n" +
        exitCodeHelp());
    command->callback([&context, options] { runLANCommand(context, *options); });
}

}  // namespace korvel::cli
