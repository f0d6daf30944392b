// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/ProbingPermissions.h"

#include "AgentKit/trace/TracerouteRunner.h"
#include "ProbeKit/icmp/ICMPProber.h"

namespace korvel {

ProbingPermissions checkProbingPermissions(platform::Runtime& runtime) {
    ProbingPermissions permissions;
    auto prober = ICMPProber::open(runtime, ProbeAddress::Family::v4);
    // A failed open is not passed on as an error; it leaves icmp empty, which describe() words as
    // not allowed.
    if (prober) {
        permissions.icmp = prober.value()->socketKind() == ICMPProber::SocketKind::ping
                               ? ProbingPermissions::ICMPSocket::ping
                               : ProbingPermissions::ICMPSocket::raw;
        // The prober was opened only to learn its kind of socket, so it is closed again at once.
        prober.value()->close();
    }
    permissions.tracerouteSandboxed = TracerouteRunner::isSandboxed();
    permissions.tracerouteAvailable = TracerouteRunner::isAvailable();
    return permissions;
}

// The ICMP part comes first, with two lines if a remedy is needed and otherwise one; exactly one
// traceroute line follows.
std::vector<std::string> describe(const ProbingPermissions& permissions) {
    std::vector<std::string> lines;
    if (!permissions.icmp) {
        lines.push_back(
            "ICMP: nicht erlaubt – ARP-Abfragen lesen die Tabelle ohne vorherigen Sweep, "
            "traceroute läuft nur im "
            "UDP-Modus.");
        // The kernel setting names the group ids that may open ping sockets; this range runs from
        // 0 to 2^31 − 1.
        lines.push_back(
            "  Abhilfe: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" (dauerhaft mit "
            "/usr/local/lib/sysctl.d/60-korvel-agent.conf aus `make install`)");
    } else if (*permissions.icmp == ProbingPermissions::ICMPSocket::ping) {
        lines.push_back("ICMP: erlaubt (Ping-Sockets)");
    } else {
        lines.push_back("ICMP: erlaubt (Raw-Sockets)");
    }
    // Tested before availability, because installing the package would not help inside a sandbox.
    if (permissions.tracerouteSandboxed) {
        lines.push_back("traceroute: nicht erlaubt – diese Version läuft in einer Sandbox.");
    } else if (!permissions.tracerouteAvailable) {
        lines.push_back(
            "traceroute: nicht gefunden – bitte das Debian-Paket „traceroute“ installieren.");
    } else if (permissions.icmp) {
        // ICMP mode is offered only if the prober could open a socket. With no ICMP but traceroute
        // installed, the result is three lines ending in "nur UDP".
        lines.push_back("traceroute: verfügbar (ICMP und UDP)");
    } else {
        lines.push_back("traceroute: verfügbar (nur UDP)");
    }
    return lines;
}

}  // namespace korvel
