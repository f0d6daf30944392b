// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/TextScan.h"
#include "SubnetKit/vlsm/VLSMExport.h"
#include "cli/commands/subnet/SubnetCommands.h"
#include "cli/support/Output.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvel::cli {

namespace {

// Plans subnets of different sizes in one IPv4 network and prints the plan in one of four forms.
// CLI11 fills these options, then the callback runs runVLSM, which turns each NAME:HOSTS text into
// a request and passes them together to VLSM::plan. A plan goes to the CSV or Markdown export, to
// printJSON or to printPlain; a failure becomes an error text through failureText. Nothing reaches
// standard output until every argument has been parsed and the plan has succeeded.
struct VLSMOptions {
    std::string network;
    std::vector<std::string> requests;
    bool csv = false;
    bool markdown = false;
    bool json = false;
};

// NAME:HOSTS; the name may hold colons itself, the count follows the last one.
std::optional<VLSM::Request> parseRequest(const std::string& text) {
    // Searching from the end leaves earlier colons in the name: "A:B:50" gives the name "A:B" and
    // 50 hosts. Text without a colon, or with its only colon in front as in ":50", is refused, so
    // a name is never empty.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const auto hosts = TextScan::decimalInteger(std::string_view(text).substr(colon + 1));
    if (!hosts) return std::nullopt;
    return VLSM::Request{text.substr(0, colon), *hosts};
}

std::string failureText(const VLSM::Failure& failure, const IPv4Network& network) {
    if (const auto* invalid = std::get_if<VLSM::InvalidHostCount>(&failure)) {
        return "the subnet \"" + invalid->name + "\" asks for an impossible number of hosts " +
               "(1 to " + std::to_string(VLSM::maximumHosts) + ")";
    }
    // Relies on Failure holding one of just these two alternatives; with a third, std::get would
    // throw std::bad_variant_access here.
    const auto& space = std::get<VLSM::InsufficientSpace>(failure);
    return "the subnets need " + std::to_string(space.needed) + " addresses, " +
           network.normalized().description() + " has " + std::to_string(space.available);
}

// Tabs and line breaks in a name would break the plain form's columns.
std::string oneLine(std::string text) {
    // Each match becomes exactly one space, so the length stays the same. Bytes of multibyte UTF-8
    // characters are never equal to these ASCII codes, so such characters stay whole.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

// Writes the subnets first and the free blocks after them, one object per line. A reader tells the
// two kinds apart by their key, "name" or "free". Names need no oneLine here, since JSON escapes
// tabs and line breaks.
void printJSON(const Context& context, const VLSM::Result& result) {
    for (const VLSM::Allocation& allocation : result.allocations) {
        const IPv4Network& n = allocation.network;
        printJSONLine(context, {{"name", allocation.request.name},
                                {"hosts", allocation.request.hosts},
                                {"network", n.description()},
                                {"prefix", n.prefix()},
                                {"netmask", n.netmask().description()},
                                {"wildcard", n.wildcard().description()},
                                {"firstHost", n.firstHost().description()},
                                {"lastHost", n.lastHost().description()},
                                {"broadcast", n.broadcast().description()},
                                {"usable", n.usableHostCount()}});
    }
    for (const IPv4Network& free : result.free) {
        printJSONLine(context, {{"free", free.description()}});
    }
}

// On a terminal: the export's columns under their titles, aligned, then the free blocks. To a
// pipe: the same rows separated by tabs without the titles, and one row per free block with
// an empty name and only its network.
void printPlain(const Context& context, const VLSM::Result& result) {
    std::vector<VLSMExport::Row> rows;
    for (const VLSM::Allocation& allocation : result.allocations) {
        VLSMExport::Row row = VLSMExport::row(allocation);
        // Column 0 holds the subnet's name, the one text taken from the user. It is cleaned before
        // the widths are measured, so measuring and printing see the same text.
        row[0] = oneLine(row[0]);
        rows.push_back(std::move(row));
    }
    std::ostream& out = context.out();
    if (!context.outIsTerminal()) {
        for (const VLSMExport::Row& row : rows) {
            // The tab goes before every column but the first, so a row has no trailing separator.
            for (std::size_t i = 0; i < row.size(); ++i) out << (i > 0 ? "\t" : "") << row[i];
            out << '\n';
        }
        for (const IPv4Network& free : result.free) out << '\t' << free.description() << '\n';
        out << std::flush;
        return;
    }
    // The size has to match the columns of VLSMExport::Row, because the loop below and printRow
    // use one index for both.
    std::array<std::size_t, 10> widths{};
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // Starting from the title keeps a column at least as wide as its heading. displayWidth
        // counts code points, so "Büro" counts as 4 and not as its 5 bytes.
        widths[i] = displayWidth(VLSMExport::header()[i]);
        for (const VLSMExport::Row& row : rows)
            widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
    auto printRow = [&](const VLSMExport::Row& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The last column is printed without padding, which avoids trailing spaces on each
            // line.
            out << (i > 0 ? "  " : "") << (i + 1 < row.size() ? padded(row[i], widths[i]) : row[i]);
        }
        out << '\n';
    };
    printRow(VLSMExport::header());
    for (const VLSMExport::Row& row : rows) printRow(row);
    if (!result.free.empty()) {
        out << "\nFrei: ";
        for (std::size_t i = 0; i < result.free.size(); ++i) {
            out << (i > 0 ? ", " : "") << result.free[i].description();
        }
        out << '\n';
    }
    out << std::flush;
}

ExitCode runVLSM(Context& context, const VLSMOptions& options) {
    const auto network = IPv4Network::parse(options.network);
    if (!network) {
        return fail(context, ExitCode::usage, "not an IPv4 network: " + options.network);
    }
    std::vector<VLSM::Request> requests;
    // The first text that does not parse ends the command, so the planner sees either the complete
    // list or nothing.
    for (const std::string& text : options.requests) {
        auto request = parseRequest(text);
        if (!request) {
            return fail(context, ExitCode::usage,
                        "a subnet is NAME:HOSTS, such as Büro:50; not " + text);
        }
        requests.push_back(std::move(*request));
    }
    const VLSM::PlanResult plan = VLSM::plan(*network, requests);
    if (!plan) {
        // An impossible host count is a mistake in the arguments and exits with 2. A network that
        // is too small for valid requests exits with 1, as the command's help promises.
        const bool invalid = std::holds_alternative<VLSM::InvalidHostCount>(plan.error());
        return fail(context, invalid ? ExitCode::usage : ExitCode::measurementError,
                    failureText(plan.error(), *network));
    }
    // At most one of the three flags can be set, since addVLSMCommand makes them exclude each
    // other, so the order of these tests does not affect the result. The CSV export receives only
    // the allocations, while the Markdown export gets the whole plan and the network.
    if (options.csv) {
        context.out() << VLSMExport::csv(plan->allocations) << std::flush;
    } else if (options.markdown) {
        context.out() << VLSMExport::markdown(*plan, *network) << std::flush;
    } else if (options.json) {
        printJSON(context, *plan);
    } else {
        printPlain(context, *plan);
    }
    return ExitCode::ok;
}

}  // namespace

void addVLSMCommand(CLI::App& app, Context& context) {
    // The options must outlive this method, because parsing happens later and writes into them.
    // The callback shares their ownership.
    auto options = std::make_shared<VLSMOptions>();
    auto* command = app.add_subcommand(
        "vlsm",
        "Plan subnets of different sizes in one IPv4 network: each gets the smallest block for "
        "its hosts, largest first from the start; the rest is listed as free blocks");
    command->add_option("NETWORK", options->network, "The network to divide (10.0.0.0/16)")
        ->required();
    command
        ->add_option("NAME:HOSTS", options->requests,
                     "A subnet's name and the usable host addresses it needs")
        ->required()
        ->type_name("TEXT");
    auto* csv = command->add_flag("--csv", options->csv,
                                  "The plan as semicolon-separated text for spreadsheets");
    auto* markdown = command->add_flag("--markdown", options->markdown,
                                       "The plan as a Markdown document with the free blocks");
    auto* json = command->add_flag(
        "--json", options->json,
        "One JSON object per subnet ({\"name\":…,\"network\":…,…}), then one {\"free\":…} per "
        "free block");
    // CLI11 applies an exclusion in both directions, so these two calls cover all three pairs: CSV
    // with Markdown, CSV with JSON, and Markdown with JSON.
    csv->excludes(markdown, json);
    markdown->excludes(json);
    command->footer(
        "Example: korvel vlsm 192.168.0.0/24 Büro:100 Lager:50 Gäste:20 --markdown\n"
        "Subnets of one or two hosts get a /30. Exit code 1 when the network is too small.\n" +
        exitCodeHelp());
    // The context is captured by reference and so has to outlive the app's parsing.
    command->callback([&context, options] { context.setExitCode(runVLSM(context, *options)); });
}

}  // namespace korvel::cli
