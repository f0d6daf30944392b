// SPDX-License-Identifier: Apache-2.0
// korvel-agent: lets paired Korvel clients trace and read the ARP table from this machine.

#include "agent_app/AgentProgram.h"

#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    korvel::AgentOptions options;
    CLI::App app(
        "Korvel Agent: lets paired Korvel clients run a traceroute and read the IPv4 ARP table "
        "from this machine.\n"
        "Clients find the agent by DNS-SD (_korvelagent._tcp) or by address and pair with the "
        "12-character code it prints; the connection is TLS 1.2 with a key derived from that "
        "code.\n"
        "On a desktop (DISPLAY or WAYLAND_DISPLAY set) it shows a window with the status, the "
        "addresses and the code, and an icon in the tray whose menu switches it on and off. "
        "Without a display (or with --headless) it prints its name, port, addresses and every "
        "status change to stdout, and the code only on a terminal (see --show-code). Stop it with "
        "Ctrl-C or SIGTERM, or \"Beenden\".",
        "korvel-agent");
    app.footer(
        "Examples:\n  korvel-agent                          window and tray icon\n"
        "  korvel-agent --headless --port 5033   no window, status on stdout\n"
        "  korvel-agent --headless --allow-toolkit   also ping, MTU and port scan for clients\n"
        "  sudo korvel-agent --show-code         the code of the system service\n"
        "  korvel-agent --headless --watch 192.168.1.0/24 --every 15m\n"
        "                                        report devices joining and leaving the LAN");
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
    auto* allowToolkit = app.add_flag_callback(
        "--allow-toolkit", [&] { options.allowToolkit = true; },
        "Also let paired clients ping, find the path MTU and scan ports from this machine "
        "(stored; off by default)");
    app.add_flag_callback(
           "--deny-toolkit", [&] { options.allowToolkit = false; },
           "Serve only traceroute and the ARP table again (stored)")
        ->excludes(allowToolkit);
    bool showCode = false;
    app.add_flag("--show-code", showCode,
                 "Print the stored pairing code and exit: your own agent's, else the system "
                 "service's (as root). The agent prints it only on a terminal, never into a log");
    app.add_option("--port", options.preferredPort,
                   "Port to try first (default 5033); when it is taken, the system chooses one")
        ->capture_default_str();
    app.add_option("--watch", options.watch,
                   "Watch this IPv4 network (at most a /20) and report every device that joins, "
                   "leaves, moves or changes; may be given more than once. Each round is kept in "
                   "the agent's own scan history");
    app.add_option("--every", options.every,
                   "Time between the starts of two watch rounds: 10s … 24h, such as 10s, 15m, 1h "
                   "(default 15m)");
    app.add_option("--on-change", options.onChange,
                   "Run this command for each change, without a shell (split at blanks), with the "
                   "change as one JSON object on standard input; killed after 10 s");
    app.add_option("--metrics", options.metrics,
                   "Serve Prometheus metrics on http://ADDRESS:PORT/metrics, such as "
                   "127.0.0.1:9433 or [::]:9433 (off by default; plain HTTP, no key: choose the "
                   "address with care)");
    CLI11_PARSE(app, argc, argv);
    if (showCode) return korvel::showStoredCode();
    return korvel::runAgent(argc, argv, options);
}
