// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/config/ConfigGenerator.h"

#include <string>
#include <vector>

// The body lines of each snippet kind; ConfigGenerator adds the header.
namespace korvel::SnippetBodies {

using Lines = std::vector<std::string>;

Lines interfaceLines(Vendor vendor, const SnippetInput& input, const std::string& name);
Lines dhcpLines(Vendor vendor, const SnippetInput& input, const std::string& name);
Lines aclLines(Vendor vendor, const SnippetInput& input, const std::string& name);
Lines routeLines(Vendor vendor, const SnippetInput& input);

// Both sides agree on the interface a Linux network lives on: the VLAN device, or a
// placeholder for the physical port.
std::string linuxInterface(const SnippetInput& input);

std::string lowercased(std::string text);
std::string joined(const std::vector<IPv4>& addresses, std::string_view separator);

}  // namespace korvel::SnippetBodies
