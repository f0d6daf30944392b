// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/SnippetBodies.h"

namespace korvel::SnippetBodies {

// Holds the small text helpers shared by the snippet bodies, so that names and address lists are
// written the same way in each.
std::string linuxInterface(const SnippetInput& input) {
    return input.vlan ? "vlan" + std::to_string(*input.vlan) : "<SCHNITTSTELLE>";
}

std::string lowercased(std::string text) {
    for (char& c : text) {
        // Changes ASCII letters only and does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string joined(const std::vector<IPv4>& addresses, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // An empty list gives empty text, so callers test for it before writing a keyword in
        // front.
        if (i > 0) text += separator;
        text += addresses[i].description();
    }
    return text;
}

}  // namespace korvel::SnippetBodies
