// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/probe/ProbeTarget.h"

#include "cli/support/Output.h"
#include "platform/runtime/Blocking.h"

#include <cerrno>

namespace korvel::cli {

asio::awaitable<std::optional<ProbeAddress>> resolveTarget(
    Context& context, std::string host, std::optional<ProbeAddress::Family> family) {
    // The function captures plain pointers: the frame keeps `host` and `family` alive.
    const std::string* name = &host;
    const std::optional<ProbeAddress::Family>* only = &family;
    auto resolved = co_await platform::runBlocking(context.runtime().workers(), [name, only] {
        return *only ? ProbeAddress::resolveBlocking(*name, **only)
                     : ProbeAddress::resolveBlocking(*name);
    });
    if (!resolved) {
        printError(context, resolved.error().errorDescription());
        co_return std::nullopt;
    }
    co_return std::move(*resolved);
}

std::shared_ptr<ICMPProber> openProber(Context& context, ProbeAddress::Family family) {
    auto prober = ICMPProber::open(context.runtime(), family);
    if (prober) return std::move(*prober);
    printError(context, prober.error().errorDescription());
    if (prober.error().errorNumber == EACCES || prober.error().errorNumber == EPERM) {
        printError(context,
                   "ICMP needs ping sockets for your group (sysctl -w "
                   "net.ipv4.ping_group_range=\"0 2147483647\") or the capability CAP_NET_RAW");
    }
    return nullptr;
}

}  // namespace korvel::cli
