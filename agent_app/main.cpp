// korvel-agent: lets paired Korvel clients trace and read the ARP table from this machine.

#include "agent_app/AgentProgram.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

namespace {

// The desktop front end (a window with the code and the status) is not part of this build yet.
// Until it is, the agent runs headless whatever the command line says; --headless is already
// accepted so that scripts and the systemd unit keep working once the window exists.
constexpr bool kDesktopFrontEndBuilt = false;

}  // namespace

int main(int argc, char** argv) {
    korvel::AgentOptions options;
    CLI::App app(
        "Korvel Agent: lets paired Korvel clients run a traceroute and read the IPv4 ARP table "
        "from this machine.\n"
        "Clients find the agent by DNS-SD (_korvelagent._tcp) or by address and pair with the "
        "12-character code it prints; the connection is TLS 1.2 with a key derived from that "
        "code.\n"
        "Without a display (or with --headless) it prints its name, code, port, addresses and "
        "every status change to stdout. Stop it with Ctrl-C or SIGTERM.",
        "korvel-agent");
    app.footer(
        "Examples:\n  korvel-agent --headless --port 5033\n"
        "  sudo korvel-agent --show-code    # the code of the system service");
    app.add_flag("--headless", options.headless,
                 "Run without a window and print the status to stdout");
    app.add_flag("--regenerate-code", options.regenerateCode,
                 "Make a new pairing code before starting (disconnects every paired client)");
    auto* enable = app.add_flag_callback(
        "--enable", [&] { options.enable = true; }, "Switch the agent on (stored) and start it");
    app.add_flag_callback(
           "--disable", [&] { options.enable = false; },
           "Switch the agent off (stored); it then serves no client until --enable")
        ->excludes(enable);
    bool showCode = false;
    app.add_flag("--show-code", showCode,
                 "Print the stored pairing code and exit: your own agent's, else the system "
                 "service's (as root). The agent prints it only on a terminal, never into a log");
    app.add_option("--port", options.preferredPort,
                   "Port to try first (default 5033); when it is taken, the system chooses one")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    if (showCode) return korvel::showStoredCode();
    if (!kDesktopFrontEndBuilt) options.headless = true;
    return korvel::runAgent(argc, argv, options);
}
