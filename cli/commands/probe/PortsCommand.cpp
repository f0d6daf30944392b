// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ports/PortList.h"
#include "ProbeKit/ports/PortPreset.h"
#include "ProbeKit/ports/PortService.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/support/Output.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::cli {

namespace {

struct PortsOptions {
    std::optional<std::string> selection;
    bool json = false;
};

// How a scan asks the port for its banner.
std::string bannerNote(std::uint16_t port) {
    if (tlsPorts().contains(port)) return "TLS";
    if (httpPorts().contains(port)) return "HTTP";
    return {};
}

ExitCode runPorts(Context& context, const PortsOptions& options) {
    std::vector<std::uint16_t> ports;
    std::string kind = "catalogue";
    if (!options.selection) {
        for (const auto& [port, name] : PortService::names()) ports.push_back(port);
    } else if (auto preset = PortPresets::fromRawValue(*options.selection)) {
        ports = PortPresets::ports(*preset);
        kind = "preset";
    } else if (auto list = PortList::parse(*options.selection)) {
        ports = std::move(*list);
        kind = "list";
    } else {
        return fail(context, ExitCode::usage,
                    "ports: not a preset or port list: " + *options.selection);
    }

    if (!options.json && context.outIsTerminal()) {
        context.out() << "PORT   SERVICE          BANNER\n";
    }
    for (auto port : ports) {
        auto name = PortService::name(port);
        auto note = bannerNote(port);
        if (options.json) {
            nlohmann::json object{{"type", "port"},
                                  {"port", port},
                                  {"tls", tlsPorts().contains(port)},
                                  {"http", httpPorts().contains(port)}};
            if (name) object["service"] = *name;
            printJSONLine(context, object);
        } else {
            std::string line =
                padded(std::to_string(port), 6) + " " + padded(name.value_or("-"), 16) + " " + note;
            while (line.back() == ' ') line.pop_back();
            context.out() << line << '\n';
        }
    }
    if (options.json) {
        nlohmann::json summary{{"type", "summary"}, {"kind", kind}, {"ports", ports.size()}};
        if (options.selection) summary["selection"] = *options.selection;
        printJSONLine(context, summary);
    }
    context.out() << std::flush;
    context.setExitCode(ExitCode::ok);
    return ExitCode::ok;
}

}  // namespace

void addPortsCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<PortsOptions>();
    auto* command = app.add_subcommand(
        "ports", "Show the port catalogue, a port preset, or the ports of a typed list");
    std::string presets;
    for (auto preset : PortPresets::all) {
        if (!presets.empty()) presets += ", ";
        presets += PortPresets::rawValue(preset);
    }
    command->add_option("SELECTION", options->selection,
                        "A preset (" + presets + ") or a list like 22,80;443 8000-8010");
    command->add_flag("--json", options->json,
                      "One JSON object per port ({\"type\":\"port\",\"port\",\"service\",\"tls\","
                      "\"http\"}), then a summary ({\"type\":\"summary\",\"kind\",\"ports\"})");
    command->footer(
        "BANNER says how a scan reads the port: TLS ports are never read, HTTP ports get a HEAD "
        "request.\nExample: korvel ports web\n" +
        exitCodeHelp());
    command->callback([&context, options] { runPorts(context, *options); });
}

}  // namespace korvel::cli
