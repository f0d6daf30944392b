// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/ChangeRecord.h"

#include "Common/text/VisibleText.h"
#include "SubnetKit/addresses/IPv4.h"

#include <nlohmann/json.hpp>

namespace korvel::ChangeRecord {
namespace {

// Renders one change as JSON, as journal fields or as a readable line, with addresses turned from
// integers into text here. Optional parts are left out when unset, not written as empty values.
// The JSON form carries the texts unfiltered and relies on the encoder, while the other two pass
// outside text through UnicodeText::visible.
std::string dotted(std::uint32_t ip) {
    return IPv4(ip).description();
}

}  // namespace

std::string json(const WatchChange& change) {
    nlohmann::json object{
        {"change", kindName(change.kind)}, {"network", change.network}, {"ip", dotted(change.ip)}};
    if (change.from) object["from"] = dotted(*change.from);
    if (change.mac) object["mac"] = *change.mac;
    if (change.oldMAC) object["old_mac"] = *change.oldMAC;
    if (change.name) object["name"] = *change.name;
    if (change.oldName) object["old_name"] = *change.oldName;
    // The indent of -1 keeps the object on one line, and a line feed inside a name is escaped, so
    // a reader may split at line feeds. The replace handler matters because the default one throws
    // on ill-formed UTF-8.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::pair<std::string, std::string>> journalFields(const WatchChange& change) {
    std::vector<std::pair<std::string, std::string>> fields{
        {"KORVEL_CHANGE", std::string(kindName(change.kind))},
        {"KORVEL_NETWORK", UnicodeText::visible(change.network)},
        {"KORVEL_IP", dotted(change.ip)}};
    if (change.from) fields.emplace_back("KORVEL_FROM", dotted(*change.from));
    if (change.mac) fields.emplace_back("KORVEL_MAC", UnicodeText::visible(*change.mac));
    if (change.oldMAC) fields.emplace_back("KORVEL_OLD_MAC", UnicodeText::visible(*change.oldMAC));
    if (change.name) fields.emplace_back("KORVEL_NAME", UnicodeText::visible(*change.name));
    if (change.oldName) {
        fields.emplace_back("KORVEL_OLD_NAME", UnicodeText::visible(*change.oldName));
    }
    return fields;
}

std::string line(const WatchChange& change) {
    return UnicodeText::visible(change.network + ": " + describe(change));
}

}  // namespace korvel::ChangeRecord
