/*
 * Turns the host's property changes into German text lines on an output stream. The constructor
 * subscribes to the host, and printStart writes the opening block and remembers the code it
 * showed. After that statusChanged compares each status with the port, label and target printed
 * last, so a repeated notification prints only what differs. Advertisement changes and the start
 * of a further instance arrive through calls of their own and are printed without such a
 * comparison.
 */
#include "agent_app/HeadlessReporter.h"

#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentProtocol.h"
#include "agent_app/StatusLabel.h"

namespace korvel {

std::vector<ReachableAddress> reachableAddresses(const AgentServer::Status& status) {
    return reachableAddresses(status, LocalNetwork::interfaces());
}

std::vector<ReachableAddress> reachableAddresses(const AgentServer::Status& status,
                                                 const std::vector<LocalInterface>& interfaces) {
    // Before the server has reported a port, the protocol's default port stands in for it.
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
    // Text that does not normalize as a pairing code is shown unchanged instead of being hidden.
    return normalized ? AgentPairing::format(*normalized) : code;
}

}  // namespace

HeadlessReporter::HeadlessReporter(AgentHost& host, std::ostream& out, AddressSource addresses)
    : host_(host), out_(out), addresses_(std::move(addresses)) {
    // The callback keeps `this`, and the host offers no way to unsubscribe, so the reporter must
    // exist for as long as the host can notify.
    host_.observe([this](AgentHost::Property property) {
        if (property == AgentHost::Property::status || property == AgentHost::Property::isEnabled) {
            statusChanged();
        }
        if (property == AgentHost::Property::code && host_.code() != lastCode_) {
            lastCode_ = host_.code();
            line("Kopplungscode: " + displayCode(lastCode_) +
                 " (neu – gekoppelte Geräte sind getrennt)");
        }
    });
}

void HeadlessReporter::line(const std::string& text) {
    // std::endl flushes, so a line reaches a pipe or log file at once.
    out_ << text << std::endl;
}

void HeadlessReporter::printStart(const ProbingPermissions& permissions) {
    line("Korvel Agent");
    line("Name im Netz: " + host_.name());
    // Remembered here so that a later notification with the same code is not announced as a new
    // one.
    lastCode_ = host_.code();
    line("Kopplungscode: " + displayCode(lastCode_));
    for (const auto& text : describe(permissions)) line(text);
    if (!host_.isEnabled()) line("Der Agent ist ausgeschaltet (einschalten mit --enable).");
    statusChanged();
}

void HeadlessReporter::statusChanged() {
    const auto& status = host_.status();
    // A missing port leaves lastPort_ alone. The sequence 5000, none, 5000, as a restart produces,
    // prints the port and its addresses once; a change to 5001 prints them again.
    if (status.port && status.port != lastPort_) {
        lastPort_ = status.port;
        line("Port: " + std::to_string(*status.port));
        auto addresses = addresses_(status);
        if (addresses.empty()) line("Adresse: keine Netzwerkverbindung");
        for (const auto& address : addresses)
            line("Adresse: " + address.text + " (" + address.interface + ")");
    }
    // The label depends on the status and the enabled flag, which is why a change of either
    // property leads here.
    auto label = statusLabel(status, host_.isEnabled()).text;
    if (label != lastLabel_) {
        lastLabel_ = label;
        line("Status: " + label);
    }
    if (status.lastTarget && status.lastTarget != lastTarget_) {
        lastTarget_ = status.lastTarget;
        line("Letzte Anfrage: " + *status.lastTarget);
    }
}

void HeadlessReporter::advertisementChanged(const AgentServer::Advertisement& advertisement) {
    if (advertisement.isAdvertised) {
        line("DNS-SD: angekündigt als „" + advertisement.name + "“ (" +
             std::string(AgentProtocol::serviceType) + ")");
    } else {
        line("DNS-SD: nicht angekündigt – " + advertisement.problem +
             "; Clients erreichen den Agent nur über eine eingegebene Adresse.");
    }
}

void HeadlessReporter::showRequested() {
    line("Eine weitere Instanz wurde gestartet; dieser Agent läuft weiter.");
    line("Kopplungscode: " + displayCode(host_.code()));
}

}  // namespace korvel
