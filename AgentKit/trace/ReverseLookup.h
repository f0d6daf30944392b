#pragma once

#include <optional>
#include <string>

namespace korvel::ReverseLookup {

// The host name of a numeric IPv4 or IPv6 address (a zone suffix is allowed), through the
// system resolver (hosts file, DNS, …). Nothing when the text is not a numeric address or no
// name is known; never the numeric form itself. Blocks: call it on the worker pool.
std::optional<std::string> hostName(const std::string& address);

}  // namespace korvel::ReverseLookup
