// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv4Network.h"
#include "SubnetKit/addresses/IPv6Network.h"
#include "cli/commands/subnet/SubnetCommands.h"
#include "cli/support/Output.h"
#include "cli/support/ScopeNames.h"

#include <optional>
#include <string>
#include <vector>

namespace korvel::cli {

namespace {

// Registers the ip subcommand, which lists facts about one IPv4 or IPv6 address or network. runIP
// tells the families apart by a colon in the text, parses it as a network in either case, and
// notes whether the user really gave a prefix or mask. ipv4Facts or ipv6Facts then builds an
// ordered list of facts, and printFacts writes it as JSON, as a labelled table on a terminal, or
// as key and value lines to a pipe. Because all three forms come from the same list, a new fact
// needs to be added in one place only.
struct IPOptions {
    std::string address;
    std::string mask;
    bool json = false;
};

// One line of the answer: its JSON key (also the plain form's first word), the label a person
// reads on a terminal, and the value.
struct Fact {
    std::string key;
    std::string label;
    // Kept as a JSON value so that counts stay numbers under --json and are turned into text only
    // for the other two forms.
    nlohmann::json value;
};

// Strings are returned as they are, because dump would put them in quotes. Other values go through
// dump, so the number 254 becomes "254".
std::string text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::vector<Fact> ipv4Facts(const IPv4Network& given, bool isNetwork) {
    const IPv4 address = given.address();
    std::vector<Fact> facts = {{"address", "Address", address.description()}};
    // A bare address was parsed as a network too, but its netmask and host range would be facts
    // the user did not ask about, so they are left out.
    if (isNetwork) {
        facts.insert(facts.end(), {{"network", "Network", given.normalized().description()},
                                   {"netmask", "Netmask", given.netmask().description()},
                                   {"wildcard", "Wildcard", given.wildcard().description()},
                                   {"broadcast", "Broadcast", given.broadcast().description()},
                                   {"firstHost", "First host", given.firstHost().description()},
                                   {"lastHost", "Last host", given.lastHost().description()},
                                   {"hosts", "Usable hosts", given.usableHostCount()},
                                   {"addresses", "Addresses", given.addressCount()}});
    }
    facts.insert(facts.end(), {{"scope", "Scope", std::string(scopeName(address.scope()))},
                               {"class", "Class", address.addressClass()},
                               {"hex", "Hex", address.hexString()}});
    return facts;
}

// Differs from the IPv4 list in what IPv6 has to offer: there is no broadcast address, netmask or
// class, so a network shows its first and last address instead of its hosts.
std::vector<Fact> ipv6Facts(const IPv6Network& given, bool isNetwork) {
    const IPv6 address = given.address();
    std::vector<Fact> facts = {{"address", "Address", address.description()}};
    if (isNetwork) {
        facts.insert(facts.end(),
                     {{"network", "Network", given.normalized().description()},
                      {"firstAddress", "First address", given.networkAddress().description()},
                      {"lastAddress", "Last address", given.lastAddress().description()},
                      // 2^128 does not fit a JSON number that every reader can hold.
                      {"addresses", "Addresses", given.addressCountText()}});
    }
    facts.push_back({"scope", "Scope", std::string(scopeName(address.scope()))});
    return facts;
}

void printFacts(const Context& context, const std::vector<Fact>& facts, bool json) {
    if (json) {
        // The default nlohmann object sorts its keys by name, so the JSON does not follow the
        // order of the list. The text forms below do.
        nlohmann::json object = nlohmann::json::object();
        for (const Fact& fact : facts) object[fact.key] = fact.value;
        printJSONLine(context, object);
        return;
    }
    // The width is that of the longest label plus one for the colon, so all values start in the
    // same column. With "Usable hosts" as the longest label it is 13, for a bare IPv6 address with
    // "Address" it is 8.
    std::size_t width = 0;
    for (const Fact& fact : facts) width = std::max(width, fact.label.size() + 1);
    for (const Fact& fact : facts) {
        if (context.outIsTerminal()) {
            context.out() << padded(fact.label + ":", width) << "  " << text(fact.value) << '\n';
        } else {
            // The keys are the same as in the JSON and contain no spaces, so a script can split
            // each line at the first space.
            context.out() << fact.key << ' ' << text(fact.value) << '\n';
        }
    }
    context.out() << std::flush;
}

ExitCode runIP(Context& context, const IPOptions& options) {
    const std::string& address = options.address;
    // An IPv4 address never contains a colon and an IPv6 address always does, so this settles the
    // family before anything is parsed.
    if (address.find(':') != std::string::npos) {
        // A separate mask exists for IPv4 only. With one given, the IPv6 text is not even parsed
        // and the command ends in the usage error.
        auto network = options.mask.empty() ? IPv6Network::parse(address) : std::nullopt;
        if (!network) {
            return fail(context, ExitCode::usage, "not an IPv6 address or network: " + address);
        }
        // The slash is looked for in the typed text, because the parsed network no longer tells
        // whether the prefix was given or assumed.
        printFacts(context, ipv6Facts(*network, address.find('/') != std::string::npos),
                   options.json);
        return ExitCode::ok;
    }
    const std::string input = options.mask.empty() ? address : address + " " + options.mask;
    auto network = IPv4Network::parse(input);
    if (!network) {
        return fail(context, ExitCode::usage, "not an IPv4 address or network: " + input);
    }
    // Either form makes it a network: a mask as second argument or a slash in the first.
    const bool isNetwork = !options.mask.empty() || address.find('/') != std::string::npos;
    printFacts(context, ipv4Facts(*network, isNetwork), options.json);
    return ExitCode::ok;
}

}  // namespace

void addIPCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<IPOptions>();
    auto* command = app.add_subcommand(
        "ip",
        "Facts about an IPv4 or IPv6 address or network: network, netmask, broadcast, first and "
        "last host, host count, scope");
    command->add_option("ADDRESS", options->address, "An address, or a network as ADDRESS/PREFIX")
        ->required();
    // Not required, and left empty when missing. runIP takes the empty text as no mask.
    command->add_option("MASK", options->mask,
                        "An IPv4 netmask or wildcard mask instead of /PREFIX (255.255.255.0)");
    command->add_flag("--json", options->json,
                      "One JSON object with the facts as keys (address, network, hosts, scope, …)");
    command->footer(
        "Examples: korvel ip 192.168.1.77/24\n"
        "          korvel ip 10.1.2.3 255.255.0.0\n"
        "          korvel ip 2001:db8::1/64\n"
        "On a terminal each fact has a label; to a pipe each line is KEY VALUE, with the keys of "
        "--json.\n" +
        exitCodeHelp());
    // The options are shared with the callback since parsing happens after this function has
    // returned, and the returned code becomes the exit code through the context.
    command->callback([&context, options] { context.setExitCode(runIP(context, *options)); });
}

}  // namespace korvel::cli
