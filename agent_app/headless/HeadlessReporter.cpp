// SPDX-License-Identifier: Apache-2.0
#include "agent_app/headless/HeadlessReporter.h"

#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentProtocol.h"
#include "Common/text/VisibleText.h"
#include "agent_app/core/StatusLabel.h"

#include <unistd.h>

#include <cstdlib>

namespace korvel {

std::vector<ReachableAddress> reachableAddresses(const AgentServer::Status& status) {
    return reachableAddresses(status, LocalNetwork::interfaces());
}

std::vector<ReachableAddress> reachableAddresses(const AgentServer::Status& status,
                                                 const std::vector<LocalInterface>& interfaces) {
    auto port = status.port.value_or(AgentProtocol::port);
    std::vector<ReachableAddress> result;
    for (const auto& interface : interfaces) {
        result.push_back(
            {AgentProtocol::addressText(interface.network.address().description(), port),
             interface.name});
    }
    return result;
}

namespace {

std::string displayCode(const std::string& code) {
    auto normalized = AgentPairing::normalize(code);
    return normalized ? AgentPairing::format(*normalized) : code;
}

}  // namespace

CodeVisibility codeVisibilityFor(int fd) {
    bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return ::isatty(fd) && !journal ? CodeVisibility::shown : CodeVisibility::hidden;
}

HeadlessReporter::HeadlessReporter(AgentHost& host, std::ostream& out,
                                   CodeVisibility codeVisibility, StatusPacing pacing,
                                   AddressSource addresses)
    : host_(host),
      out_(out),
      codeVisibility_(codeVisibility),
      pacing_(std::move(pacing)),
      addresses_(std::move(addresses)) {
    host_.observe([this](AgentHost::Property property) {
        if (property == AgentHost::Property::status || property == AgentHost::Property::isEnabled) {
            statusChanged();
        }
        if (property == AgentHost::Property::code && host_.code() != lastCode_) {
            lastCode_ = host_.code();
            codeLine(true);
        }
    });
}

HeadlessReporter::~HeadlessReporter() {
    // The last change is never lost: one held back is printed now.
    if (printPending_) printStatus();
}

void HeadlessReporter::line(const std::string& text) {
    out_ << text << std::endl;
}

void HeadlessReporter::codeLine(bool regenerated) {
    if (codeVisibility_ == CodeVisibility::shown) {
        line("Kopplungscode: " + displayCode(host_.code()) +
             (regenerated ? " (neu – gekoppelte Geräte sind getrennt)" : ""));
        return;
    }
    line(std::string("Kopplungscode: ") +
         (regenerated ? "neu erzeugt – gekoppelte Geräte sind getrennt" : "gesetzt") +
         " (nicht in dieser Ausgabe, die in ein Protokoll gehen kann; anzeigen mit "
         "„korvel-agent --show-code“, für den Systemdienst als root)");
}

void HeadlessReporter::printStart(const ProbingPermissions& permissions) {
    line("Korvel Agent");
    line("Name im Netz: " + UnicodeText::visible(host_.name()));
    lastCode_ = host_.code();
    codeLine(false);
    for (const auto& text : describe(permissions)) line(text);
    if (!host_.isEnabled()) line("Der Agent ist ausgeschaltet (einschalten mit --enable).");
    line(host_.toolkitAllowed()
             ? "Weitere Messungen: erlaubt (Ping, MTU, Portscan, IPv6-Nachbarn; verbieten mit "
               "--deny-toolkit)."
             : "Weitere Messungen: nicht erlaubt (nur Traceroute und ARP-Tabelle; erlauben mit "
               "--allow-toolkit).");
    printStatus();
}

void HeadlessReporter::statusChanged() {
    if (printPending_) return;  // the pending print will show the state of its time
    auto now = pacing_.now();
    if (!lastPrinted_ || now - *lastPrinted_ >= pacing_.interval) {
        printStatus();
        return;
    }
    printPending_ = true;
    pacing_.after(*lastPrinted_ + pacing_.interval - now,
                  [self = std::weak_ptr<HeadlessReporter*>(self_)] {
                      if (auto reporter = self.lock()) (*reporter)->printStatus();
                  });
}

void HeadlessReporter::printStatus() {
    printPending_ = false;
    lastPrinted_ = pacing_.now();
    const auto& status = host_.status();
    if (status.port && status.port != lastPort_) {
        lastPort_ = status.port;
        line("Port: " + std::to_string(*status.port));
        auto addresses = addresses_(status);
        if (addresses.empty()) line("Adresse: keine Netzwerkverbindung");
        for (const auto& address : addresses)
            line("Adresse: " + address.text + " (" + UnicodeText::visible(address.interface) + ")");
    }
    auto label = UnicodeText::visible(statusLabel(status, host_.isEnabled()).text);
    if (label != lastLabel_) {
        lastLabel_ = label;
        line("Status: " + label);
    }
    if (status.lastTarget && status.lastTarget != lastTarget_) {
        lastTarget_ = status.lastTarget;
        line("Letzte Anfrage: " + UnicodeText::visible(*status.lastTarget));
    }
}

void HeadlessReporter::advertisementChanged(const AgentServer::Advertisement& advertisement) {
    if (advertisement.isAdvertised) {
        line("DNS-SD: angekündigt als „" + UnicodeText::visible(advertisement.name) + "“ (" +
             std::string(AgentProtocol::serviceType) + ")");
    } else {
        line("DNS-SD: nicht angekündigt – " + UnicodeText::visible(advertisement.problem) +
             "; Clients erreichen den Agent nur über eine eingegebene Adresse.");
    }
}

void HeadlessReporter::showRequested() {
    line("Eine weitere Instanz wurde gestartet; dieser Agent läuft weiter.");
    codeLine(false);
}

}  // namespace korvel
