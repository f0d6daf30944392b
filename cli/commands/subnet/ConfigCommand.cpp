// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/ConfigGenerator.h"
#include "cli/commands/subnet/SubnetCommands.h"
#include "cli/support/Output.h"

#include <string>
#include <vector>

namespace korvel::cli {

namespace {

// Registers the config subcommand, which prints router configuration snippets for an IPv4 network.
// The options are kept as text where they need parsing; snippetInput converts them one by one and
// stops at the first bad value with a message naming it. runConfig then has ConfigGenerator
// validate the whole input before it asks for any snippet, so a usage error leaves no partial
// output. The lists of families, kinds and actions in the parser's checks come from the same enum
// arrays the library offers, and runConfig relies on those checks when it looks the names up
// again. An empty string means that an option was not given.
struct ConfigOptions {
    std::string family;
    std::string kind;
    std::string network;
    std::string name;
    std::optional<int> vlan;
    std::string gateway;
    std::vector<std::string> dns;
    std::optional<std::int64_t> reserved;
    std::string action = "permit";
    std::string destination;
    std::string nextHop;
    bool json = false;
};

// Builds the list of allowed words from an enum's array of values, so a value added to the array
// is accepted by the parser and named in the help without a change here.
template <class Enum, std::size_t N>
std::vector<std::string> rawValues(const std::array<Enum, N>& all) {
    std::vector<std::string> values;
    for (Enum value : all) values.emplace_back(rawValue(value));
    return values;
}

// The separator goes in front of a value once there is text before it, so "a" and "b" with ", "
// give "a, b" with nothing at the end.
std::string joined(const std::vector<std::string>& values, const std::string& separator) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : separator) + value;
    return text;
}

// The snippet's input from the options, or the usage error naming the bad value.
Expected<SnippetInput, std::string> snippetInput(const ConfigOptions& options) {
    const auto network = IPv4Network::parse(options.network);
    // A returned string becomes the error side of the Expected, and runConfig prints it as the
    // usage error.
    if (!network) return "not an IPv4 network: " + options.network;
    SnippetInput::Fields fields{.network = *network, .name = options.name, .vlan = options.vlan};
    // Without the option the field stays empty and the default is left to the library. Text that
    // was given but does not parse is an error and never falls back to that default.
    if (!options.gateway.empty()) {
        fields.gateway = IPv4::parse(options.gateway);
        if (!fields.gateway) return "--gateway: not an IPv4 address: " + options.gateway;
    }
    // The order of the servers is kept, since it is the order in which DHCP hands them out. One
    // bad address rejects the whole list.
    for (const std::string& text : options.dns) {
        const auto server = IPv4::parse(text);
        if (!server) return "--dns: not an IPv4 address: " + text;
        fields.dns.push_back(*server);
    }
    fields.reserved = options.reserved;
    // The check on --action has already limited the text to the raw values of allACLActions, and
    // without the option it is "permit".
    fields.aclAction = aclActionNamed(options.action).value_or(ACLAction::permit);
    if (!options.destination.empty()) {
        fields.aclDestination = IPv4Network::parse(options.destination);
        if (!fields.aclDestination)
            return "--destination: not an IPv4 network: " + options.destination;
    }
    if (!options.nextHop.empty()) {
        fields.nextHop = IPv4::parse(options.nextHop);
        if (!fields.nextHop) return "--next-hop: not an IPv4 address: " + options.nextHop;
    }
    return SnippetInput::make(std::move(fields));
}

ExitCode runConfig(Context& context, const ConfigOptions& options) {
    const auto input = snippetInput(options);
    if (!input) return fail(context, ExitCode::usage, input.error());
    // Dereferenced without a test because the parser accepts only names from
    // rawValues(allVendors). Calling runConfig with an unchecked family would break this.
    const Vendor vendor = *vendorNamed(options.family);
    // "all" is a word of this command and not a SnippetKind, so it must be caught before the name
    // lookup, whose result is dereferenced untested. The array's order decides the order of the
    // JSON lines.
    const std::vector<SnippetKind> kinds =
        options.kind == "all"
            ? std::vector<SnippetKind>(allSnippetKinds.begin(), allSnippetKinds.end())
            : std::vector<SnippetKind>{*snippetKindNamed(options.kind)};
    // The library's checks (VLAN id, gateway in the network) come with their German text.
    if (auto valid = ConfigGenerator::validate(*input); !valid) {
        return fail(context, ExitCode::usage, valid.error().message);
    }
    // Each snippet gets its own line, so "all" gives one object per kind. The braces form a JSON
    // object because each inner pair starts with a string.
    if (options.json) {
        for (SnippetKind kind : kinds) {
            printJSONLine(context,
                          {{"family", options.family},
                           {"kind", rawValue(kind)},
                           {"network", input->network.description()},
                           {"text", ConfigGenerator::snippet(kind, vendor, *input).value()}});
        }
        return ExitCode::ok;
    }
    // One kind prints that snippet alone. For several, ConfigGenerator::all joins them itself, so
    // the list in kinds serves only as the sign that all were asked for.
    const auto text = kinds.size() == 1 ? ConfigGenerator::snippet(kinds[0], vendor, *input)
                                        : ConfigGenerator::all(vendor, *input);
    context.out() << text.value() << '\n' << std::flush;
    return ExitCode::ok;
}

}  // namespace

void addConfigCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<ConfigOptions>();
    const std::vector<std::string> families = rawValues(allVendors);
    std::vector<std::string> kinds = rawValues(allSnippetKinds);
    // Added after the enum's own names, so that the check on KIND lets it through and runConfig
    // can treat it apart.
    kinds.push_back("all");
    auto* command = app.add_subcommand(
        "config",
        "Configuration snippets for a network: routed interface, DHCP server, access rule or "
        "static route, for " +
            joined(families, ", "));
    command->add_option("FAMILY", options->family, "Device family: " + joined(families, ", "))
        ->required()
        ->check(CLI::IsMember(families));
    command
        ->add_option("KIND", options->kind,
                     "Snippet: interface, dhcp, acl, route, or all four in this order")
        ->required()
        ->check(CLI::IsMember(kinds));
    // Taken as plain text and parsed in snippetInput, as are the other addresses, so the error can
    // quote what was typed.
    command->add_option("NETWORK", options->network, "The network being configured")->required();
    command->add_option("--name", options->name,
                        "Name for pools, lists and descriptions; only ASCII letters, digits, - "
                        "and _ are kept (default LAN)");
    // No range check here: a value such as 5000 gets past the parser and is left to
    // ConfigGenerator::validate.
    command->add_option("--vlan", options->vlan, "VLAN id 1 to 4094 (default: untagged)");
    command->add_option("--gateway", options->gateway,
                        "The router's address in the network (default: the first host)");
    // Both ways of giving several servers can be mixed: "--dns A,B --dns C" fills the vector with
    // A, B, C.
    command
        ->add_option("--dns", options->dns,
                     "DNS servers handed out by DHCP, in order; separated by commas or given "
                     "with the option repeated")
        ->delimiter(',')
        ->type_name("ADDRESS");
    // Zero is allowed and differs from leaving the option out: zero reaches the library as a
    // value, while the missing option stays empty and gets the default.
    command
        ->add_option("--reserved", options->reserved,
                     "Addresses at the start of the host range kept out of the DHCP pool "
                     "(default: a quarter of the hosts below 40 hosts, otherwise 10)")
        ->check(CLI::NonNegativeNumber);
    // The default shown in the help is read from the field at this point, so the field must
    // already hold "permit".
    command->add_option("--action", options->action, "What the access rule does")
        ->check(CLI::IsMember(rawValues(allACLActions)))
        ->capture_default_str();
    command->add_option("--destination", options->destination,
                        "Destination network of the access rule (default: any)");
    command->add_option("--next-hop", options->nextHop,
                        "Next hop of the static route (default: the placeholder <NEXT-HOP>)");
    command->add_flag("--json", options->json,
                      "One JSON object per snippet: {\"family\":…,\"kind\":…,\"network\":…,"
                      "\"text\":…}");
    command->footer(
        "Example: korvel config cisco dhcp 192.168.10.0/24 --name Gast --vlan 20 "
        "--dns 192.168.10.2,192.0.2.53\n"
        "Values the program cannot know are placeholders in angle brackets, such as "
        "<SCHNITTSTELLE>. The DHCP pool never holds the gateway.\n" +
        exitCodeHelp());
    // runConfig returns its code and the callback stores it in the context. The captured pointer
    // keeps the options alive after this function has returned.
    command->callback([&context, options] { context.setExitCode(runConfig(context, *options)); });
}

}  // namespace korvel::cli
