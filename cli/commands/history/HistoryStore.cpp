// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/history/HistoryStore.h"

#include "SubnetKit/addresses/IPv4Network.h"
#include "cli/support/Output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel::cli {

// Decides which scan store the history commands read, opens it, and matches typed network text to
// the spelling that has scans. openHistory starts from the default directory and replaces it when
// the context names one, after systemHistoryProblem has found nothing against it.
std::filesystem::path serviceHistoryDirectory() {
    return kServiceStateDirectory / "ScanHistory";
}

std::optional<std::string> systemHistoryProblem(const std::filesystem::path& stateDirectory) {
    const std::string folder = stateDirectory.string();
    std::error_code error;
    // This overload reports through the error code and does not throw. If the folder cannot even
    // be examined, the error is set and the case moves on to the permission message.
    if (!std::filesystem::exists(stateDirectory, error) && !error) {
        return "Auf diesem Rechner läuft kein Agent als Dienst (" + folder + " gibt es nicht).";
    }
    // The folder is the service's alone (0700, DynamicUser=): only root and its user enter it.
    if (error || ::access(stateDirectory.c_str(), R_OK | X_OK) != 0) {
        return "Der Verlauf des Agenten in " + folder +
               " ist nur für root und den Benutzer des Dienstes lesbar (sudo korvel history "
               "--system …).";
    }
    auto history = stateDirectory / "ScanHistory";
    if (std::filesystem::exists(history, error) && ::access(history.c_str(), R_OK | X_OK) != 0) {
        return "Der Verlauf des Agenten in " + history.string() + " ist nicht lesbar (" +
               std::strerror(errno) + ").";
    }
    return std::nullopt;
}

std::optional<ScanStore> openHistory(Context& context) {
    std::filesystem::path directory = ScanStore::defaultDirectory();
    if (const auto& chosen = context.historyDirectory()) {
        // The check expects the state directory, one level above the history:
        // /var/lib/korvel-agent/ScanHistory is checked as /var/lib/korvel-agent.
        if (auto problem = systemHistoryProblem(chosen->parent_path())) {
            fail(context, ExitCode::measurementError, *problem);
            return std::nullopt;
        }
        directory = *chosen;
    }
    // Built in place inside the optional. The callback refers to the context, which must therefore
    // outlive the store.
    return std::optional<ScanStore>(std::in_place, directory, ScanStore::kDefaultLimit,
                                    [&context](const ScanStore::SetAside& file) {
                                        printError(context,
                                                   "the history file " + file.original.string() +
                                                       " was unreadable and has been moved to " +
                                                       file.movedTo.string());
                                    });
}

std::string storedNetwork(ScanStore& store, const std::string& written) {
    if (!store.history(written).empty()) return written;
    auto network = IPv4Network::parse(written);
    if (!network) return written;
    auto normalized = network->normalized().description();
    // The comparison avoids looking up the same text a second time.
    if (normalized != written && !store.history(normalized).empty()) return normalized;
    return written;
}

}  // namespace korvel::cli
