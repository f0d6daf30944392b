// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/AgentPresentation.h"

namespace korvel {

// Turns the host's state and this machine's facts into plain content structs, which the views copy
// into their widgets. menuContent() and windowContent() read the host anew on each call and keep
// nothing between calls. Both let the agent be switched only where traces can run;
// explanationText() words the reason when they cannot.
std::string explanationText(TraceAvailability availability, bool toolkitAllowed) {
    switch (availability) {
        case TraceAvailability::available:
            if (toolkitAllowed) {
                return "Der Agent führt Traceroute, Ping, MTU-Messungen und Portscans aus, liest "
                       "die ARP-Tabelle dieses Computers und sucht IPv6-Nachbarn. Die Verbindung "
                       "ist verschlüsselt und nur mit dem Code möglich; nichts verlässt dein "
                       "Netz.";
            }
            return "Der Agent führt nur Traceroute aus und liest die ARP-Tabelle dieses "
                   "Computers. Die Verbindung ist verschlüsselt und nur mit dem Code möglich; "
                   "nichts verlässt dein Netz.";
        case TraceAvailability::sandboxed:
            return "Diese Version läuft in einer Sandbox und darf traceroute nicht starten.";
        case TraceAvailability::missing:
            // Leaves the switch for the text below it, so the function also returns a text for a
            // value outside the enum.
            break;
    }
    return "traceroute fehlt oder ist nicht die erwartete Variante. Bitte das Debian-Paket "
           "„traceroute“ installieren (sudo apt install traceroute) und den Agent neu starten.";
}

MenuContent menuContent(const AgentHost& host, const DesktopFacts& facts) {
    MenuContent content;
    const auto& status = host.status();
    if (status.isRunning) {
        content.headline = "Agent „" + host.name() + "“ läuft";
        content.clientLine = clientCountText(status.clientCount);
    } else {
        // clientLine stays empty here, and AgentMenu::render() goes by that to hide both the
        // client row and "Code kopieren".
        content.headline = "Agent aus";
    }
    content.isEnabled = host.isEnabled();
    content.enabledToggleEnabled = facts.trace == TraceAvailability::available;
    return content;
}

WindowContent windowContent(const AgentHost& host, const DesktopFacts& facts) {
    WindowContent content;
    content.isEnabled = host.isEnabled();
    content.enabledToggleEnabled = facts.trace == TraceAvailability::available;
    // isEnabled lets the label tell a server that is still starting from one that is switched off.
    content.status = statusLabel(host.status(), host.isEnabled());
    content.name = host.name();
    // Read afresh on every render; interface changes alone do not trigger one.
    content.addresses = facts.addresses(host.status());
    content.lastTarget = host.status().lastTarget;
    content.watch = facts.watch;
    content.code = host.code();
    content.launchesAtLogin = host.launchesAtLogin();
    content.loginError = host.loginError();
    content.toolkitAllowed = host.toolkitAllowed();
    // Takes the value already copied into content, so the toggle and the text agree; it has to
    // follow that assignment.
    content.explanation = explanationText(facts.trace, content.toolkitAllowed);
    return content;
}

}  // namespace korvel
