// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/ShowCode.h"

#include "AgentKit/pairing/AgentKeychain.h"
#include "AgentKit/pairing/AgentPairing.h"
#include "platform/storage/FileSecretStore.h"

#include <sys/stat.h>

#include <cerrno>

namespace korvel {

namespace {

// Looks a pairing code up in the caller's store, then in the service's, and writes it out.
// showCode() finds the code and print() normalizes and formats it, so a stored value that does not
// normalize ends in an error. The first code found decides: an invalid one in the caller's store
// does not lead on to the service's.
int print(const std::string& code, std::ostream& out, std::ostream& errors) {
    auto normalized = AgentPairing::normalize(code);
    if (!normalized) {
        errors << "korvel-agent: der gespeicherte Kopplungscode ist ungültig; der Agent erzeugt "
                  "beim nächsten Start einen neuen."
               << std::endl;
        return 1;
    }
    out << AgentPairing::format(*normalized) << std::endl;
    return 0;
}

}  // namespace

int showCode(const CodeSources& sources, std::ostream& out, std::ostream& errors) {
    if (auto own = AgentKeychain::read(*sources.userStore, sources.account)) {
        return print(*own, out, errors);
    }
    struct stat info {};
    if (::stat(sources.serviceDirectory.c_str(), &info) == 0) {
        // stat() needs no read permission on the directory itself, so its success does not show
        // that the code is readable. The owner is compared instead; root (0) passes.
        if (sources.user != 0 && info.st_uid != sources.user) {
            errors << "korvel-agent: der Kopplungscode des Systemdienstes ist nur für root "
                      "lesbar: sudo korvel-agent --show-code"
                   << std::endl;
            return 1;
        }
        platform::FileSecretStore serviceStore(sources.serviceDirectory / "config" /
                                               AgentKeychain::service);
        if (auto code = AgentKeychain::read(serviceStore, sources.account)) {
            return print(*code, out, errors);
        }
    } else if (errno == EACCES) {
        // EACCES means a directory on the way could not be searched; other failures, such as
        // ENOENT, count as no stored code.
        errors << "korvel-agent: der Kopplungscode des Systemdienstes ist nur für root lesbar: "
                  "sudo korvel-agent --show-code"
               << std::endl;
        return 1;
    }
    errors << "korvel-agent: es ist kein Kopplungscode gespeichert; der Agent erzeugt ihn beim "
              "ersten Start."
           << std::endl;
    return 1;
}

}  // namespace korvel
