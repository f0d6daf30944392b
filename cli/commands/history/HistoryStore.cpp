// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/history/HistoryStore.h"

#include "SubnetKit/addresses/IPv4Network.h"
#include "cli/support/Output.h"

namespace korvel::cli {

ScanStore openHistory(const Context& context) {
    return ScanStore(ScanStore::defaultDirectory(), ScanStore::kDefaultLimit,
                     [&context](const ScanStore::SetAside& file) {
                         printError(context, "the history file " + file.original.string() +
                                                 " was unreadable and has been moved to " +
                                                 file.movedTo.string());
                     });
}

std::string storedNetwork(ScanStore& store, const std::string& written) {
    if (!store.history(written).empty()) return written;
    auto network = IPv4Network::parse(written);
    if (!network) return written;
    auto normalized = network->normalized().description();
    if (normalized != written && !store.history(normalized).empty()) return normalized;
    return written;
}

}  // namespace korvel::cli
