// SPDX-License-Identifier: Apache-2.0
#include "platform/dnssd/DNSSDModule.h"

#include "platform/system/LoadableModule.h"

#include <stdexcept>

namespace korvel::platform {

template <class Function>
Function* dnssdEntryPoint(const char* symbol) {
    auto module = LoadableModule::open(kDNSSDModuleFile);
    if (!module) throw std::runtime_error("DNS-SD module: " + module.error());
    // The module stays loaded after the handle goes (it is loaded for good).
    auto function = module.value().function<Function>(symbol);
    if (!function) throw std::runtime_error("DNS-SD module: " + function.error());
    return function.value();
}

template BrowseFunction* dnssdEntryPoint<BrowseFunction>(const char* symbol);
template AdvertiseFunction* dnssdEntryPoint<AdvertiseFunction>(const char* symbol);

}  // namespace korvel::platform
