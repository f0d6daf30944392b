// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/SecretServiceStore.h"

#include "platform/system/LoadableModule.h"

namespace korvel::platform {

std::unique_ptr<SecretServiceStore> SecretServiceStore::connect(std::string service,
                                                                std::string& problem) {
    auto module = LoadableModule::open(kKeyringModuleFile);
    if (!module) {
        problem = "das Schlüsselbund-Modul fehlt (" + module.error() + ")";
        return nullptr;
    }
    auto connectStore =
        module.value().function<ConnectSecretServiceFunction>(kConnectSecretServiceSymbol);
    if (!connectStore) {
        problem = "das Schlüsselbund-Modul ist unvollständig (" + connectStore.error() + ")";
        return nullptr;
    }
    // The module stays loaded after the handle goes (it is loaded for good), so the store may
    // outlive it.
    return std::unique_ptr<SecretServiceStore>(connectStore.value()(service, problem));
}

}  // namespace korvel::platform
