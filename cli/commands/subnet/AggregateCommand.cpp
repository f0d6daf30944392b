// SPDX-License-Identifier: Apache-2.0
#include "Common/text/UnicodeText.h"
#include "SubnetKit/aggregation/IPv4Aggregator.h"
#include "SubnetKit/aggregation/NetworkListLine.h"
#include "cli/commands/subnet/SubnetCommands.h"
#include "cli/support/LineReader.h"
#include "cli/support/NetworkOutput.h"
#include "cli/support/Output.h"

#include <cstring>
#include <string>
#include <vector>

namespace korvel::cli {

namespace {

struct AggregateOptions {
    std::vector<std::string> files;
    bool supernet = false;
    bool json = false;
};

struct Source {
    std::string name;  // as the messages show it
    LineReader reader;
};

// A bad line as the message quotes it: valid UTF-8, one line, not endless.
std::string quoted(std::string_view line, bool overlong) {
    constexpr std::size_t shown = 60;
    std::string text = UnicodeText::sanitized(line.substr(0, shown));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return "\"" + text + (overlong || line.size() > shown ? "…" : "") + "\"";
}

class ListReader {
  public:
    explicit ListReader(Context& context) : context_(context), progress_(context) {}

    // Adds the entries of every line; reports each bad line on stderr and goes on.
    void read(Source& source) {
        std::uint64_t number = 0;
        while (auto line = source.reader.next()) {
            ++number;
            if (number % progressEvery == 0) {
                progress_.show("Reading " + source.name + ": " + std::to_string(number) +
                               " lines …");
            }
            const NetworkListLine parsed = line->overlong ? NetworkListLine{.kind = invalid}
                                                          : NetworkListLine::parse(line->text);
            if (parsed.kind == NetworkListLine::Kind::entry) {
                ranges_.push_back(parsed.range);
            } else if (parsed.kind == invalid) {
                progress_.clear();
                ++badLines_;
                printError(context_, source.name + ":" + std::to_string(number) +
                                         ": not a network, address or address range: " +
                                         quoted(line->text, line->overlong));
            }
        }
        progress_.clear();
        if (source.reader.error() != 0) {
            ++unreadable_;
            printError(context_,
                       "cannot read " + source.name + ": " + std::strerror(source.reader.error()));
        }
    }

    const std::vector<IPv4Interval>& ranges() const { return ranges_; }
    std::uint64_t badLines() const { return badLines_; }
    std::uint64_t unreadable() const { return unreadable_; }

  private:
    static constexpr auto invalid = NetworkListLine::Kind::invalid;
    static constexpr std::uint64_t progressEvery = 1 << 18;

    Context& context_;
    ProgressLine progress_;
    std::vector<IPv4Interval> ranges_;
    std::uint64_t badLines_ = 0;
    std::uint64_t unreadable_ = 0;
};

ExitCode runAggregate(Context& context, const AggregateOptions& options) {
    // Every file is opened before anything is read, so a mistyped name costs no output.
    std::vector<Source> sources;
    const std::vector<std::string> names =
        options.files.empty() ? std::vector<std::string>{"-"} : options.files;
    for (const std::string& name : names) {
        if (name == "-") {
            sources.push_back({"stdin", LineReader::standardInput()});
            continue;
        }
        int error = 0;
        auto reader = LineReader::open(name, error);
        if (!reader) {
            return fail(context, ExitCode::usage,
                        "cannot open " + name + ": " + std::strerror(error));
        }
        sources.push_back({name, std::move(*reader)});
    }

    ListReader list(context);
    for (Source& source : sources) list.read(source);

    if (options.supernet) {
        if (auto covering = IPv4Aggregator::supernet(list.ranges())) {
            printNetworks(context, std::vector{*covering}, options.json);
        } else if (list.badLines() == 0 && list.unreadable() == 0) {
            return fail(context, ExitCode::measurementError, "no networks in the input");
        }
    } else {
        printNetworks(context, IPv4Aggregator::aggregate(list.ranges()), options.json);
    }
    if (list.badLines() > 0) {
        return fail(context, ExitCode::measurementError,
                    std::to_string(list.badLines()) +
                        (list.badLines() == 1 ? " line was" : " lines were") +
                        " skipped; the other lines are in the result");
    }
    if (list.unreadable() > 0) {
        context.setExitCode(ExitCode::measurementError);
        return ExitCode::measurementError;
    }
    return ExitCode::ok;
}

}  // namespace

void addAggregateCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<AggregateOptions>();
    auto* command = app.add_subcommand(
        "aggregate",
        "Summarise IPv4 networks: the exact union of the lists as the fewest CIDR blocks, or with "
        "--supernet the smallest network that covers them all");
    command
        ->add_option("FILE", options->files,
                     "Network lists, one entry per line; - or none: standard input")
        ->type_name("PATH");
    command->add_flag("--supernet", options->supernet,
                      "Print the one smallest covering network instead (it may cover more)");
    command->add_flag("--json", options->json, "One JSON object per block: {\"network\":…}");
    command->footer(
        "Lines hold a network (10.0.0.0/8, 10.0.0.0/255.0.0.0, 10.0.0.0 255.0.0.0), a single "
        "address (a /32) or a range (10.0.0.5 - 10.0.0.20); blank lines and everything after # "
        "are ignored, as in iprange and aggregate. A bad line is reported with its line number "
        "on stderr; the other lines are still aggregated, and the exit code is 1.\n"
        "Examples: korvel aggregate blocklist.txt\n"
        "          printf '192.168.0.0/24\\n192.168.1.0/24\\n' | korvel aggregate\n"
        "          korvel aggregate --supernet branch-*.txt\n" +
        exitCodeHelp());
    command->callback(
        [&context, options] { context.setExitCode(runAggregate(context, *options)); });
}

}  // namespace korvel::cli
