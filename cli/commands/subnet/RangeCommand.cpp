// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/aggregation/IPv4Aggregator.h"
#include "cli/commands/subnet/SubnetCommands.h"
#include "cli/support/NetworkOutput.h"
#include "cli/support/Output.h"

#include <string>

namespace korvel::cli {

namespace {

// Turns two textual IPv4 addresses into the list of CIDR blocks between them. addRangeCommand
// binds these options to CLI11, whose parse fills them in before the callback calls runRange. That
// method parses both ends, checks their order, and hands the aggregator's blocks to printNetworks.
// Bad input ends in a usage error before a block is printed.
struct RangeOptions {
    std::string first;
    std::string last;
    bool json = false;
};

ExitCode runRange(Context& context, const RangeOptions& options) {
    const auto first = IPv4::parse(options.first);
    if (!first) return fail(context, ExitCode::usage, "not an IPv4 address: " + options.first);
    const auto last = IPv4::parse(options.last);
    if (!last) return fail(context, ExitCode::usage, "not an IPv4 address: " + options.last);
    // Only a reversed range is refused: with FIRST equal to LAST the range is a single address,
    // because LAST is included.
    if (*last < *first) {
        return fail(context, ExitCode::usage,
                    "LAST " + options.last + " lies before FIRST " + options.first);
    }
    printNetworks(context, IPv4Aggregator::blocks(*first, *last), options.json);
    return ExitCode::ok;
}

}  // namespace

void addRangeCommand(CLI::App& app, Context& context) {
    // CLI11 writes through references to these fields during parsing, after this method has
    // returned. The callback's copy of the pointer keeps them alive until then.
    auto options = std::make_shared<RangeOptions>();
    auto* command = app.add_subcommand(
        "range", "The fewest aligned CIDR blocks that cover exactly an IPv4 address range");
    command->add_option("FIRST", options->first, "First address of the range")->required();
    command->add_option("LAST", options->last, "Last address of the range (included)")->required();
    command->add_flag("--json", options->json, "One JSON object per block: {\"network\":…}");
    command->footer(
        "Example: korvel range 10.0.0.5 10.0.0.20\n"
        "  prints 10.0.0.5/32, 10.0.0.6/31, 10.0.0.8/29, 10.0.0.16/30, 10.0.0.20/32, one per "
        "line\n" +
        exitCodeHelp());
    command->callback([&context, options] { context.setExitCode(runRange(context, *options)); });
}

}  // namespace korvel::cli
