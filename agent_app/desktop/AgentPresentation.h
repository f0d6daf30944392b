// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent_app/core/AgentHost.h"
#include "agent_app/core/StatusLabel.h"
#include "agent_app/headless/HeadlessReporter.h"

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Whether traces can run here, and if not, why: the explanation under the settings says so.
enum class TraceAvailability { available, sandboxed, missing };

// What the views need besides the host: facts of this machine, injectable for tests.
struct DesktopFacts {
    TraceAvailability trace = TraceAvailability::available;
    HeadlessReporter::AddressSource addresses = [](const AgentServer::Status& status) {
        return reachableAddresses(status);
    };
    // What the LAN watch follows, its networks and interval (watchSummary); none: no watch.
    std::optional<std::string> watch;
};

// The tray menu's content, top to bottom; dividers and the fixed buttons are not listed.
struct MenuContent {
    std::string headline;                   // "Agent „<name>“ läuft" or "Agent aus"
    std::optional<std::string> clientLine;  // only while running, with "Code kopieren" after it
    bool isEnabled = false;                 // the "Agent aktiv" toggle
    bool enabledToggleEnabled = false;

    bool operator==(const MenuContent&) const = default;
};

// The window's content, in the order the window shows it.
struct WindowContent {
    bool isEnabled = false;
    bool enabledToggleEnabled = false;
    StatusLabel status;
    std::string name;
    std::vector<ReachableAddress> addresses;  // empty: "keine Netzwerkverbindung"
    std::optional<std::string> lastTarget;
    std::optional<std::string> watch;  // the row "Netz beobachten", only with a watch
    std::string code;
    bool launchesAtLogin = false;
    std::optional<std::string> loginError;
    bool toolkitAllowed = false;  // the "Weitere Messungen erlauben" toggle
    std::string explanation;

    bool operator==(const WindowContent&) const = default;
};

namespace AgentTexts {
inline constexpr const char* title = "Korvel Agent";
inline constexpr const char* subtitle =
    "Traceroute und MAC-Adressen für Korvel auf iPhone, iPad und Mac";
inline constexpr const char* pairingHint =
    "In Korvel: Prüfen → Trace → diesen Computer wählen und den Code eingeben. Ein neuer Code "
    "trennt alle gekoppelten Geräte.";
inline constexpr const char* noNetwork = "keine Netzwerkverbindung";
inline constexpr const char* copyAddress = "Adresse kopieren";
inline constexpr const char* watchRow = "Netz beobachten";
inline constexpr const char* toolkitToggle =
    "Weitere Messungen erlauben (Ping, MTU, Portscan, IPv6-Nachbarn)";
}  // namespace AgentTexts

MenuContent menuContent(const AgentHost& host, const DesktopFacts& facts);
WindowContent windowContent(const AgentHost& host, const DesktopFacts& facts);

// The sentence under the settings: what the agent does (more while the owner allows the
// toolkit), or why it cannot trace here.
std::string explanationText(TraceAvailability availability, bool toolkitAllowed = false);

}  // namespace korvel
