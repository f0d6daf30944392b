// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/records/ScanCoding.h"

#include "HistoryKit/records/FastScanReader.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvel::ScanCoding {
namespace {

using json = nlohmann::json;

// A present, non-null member, or nothing.
const json* member(const json& object, const char* key) {
    // The pointer returned refers into `object`, so it is valid only while that value lives
    // unchanged. Treating null like a missing key here is what gives every reader below the same
    // rule.
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::optional<std::uint64_t> nonNegativeInteger(const json& value) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values. A
    // value such as 5.0 is stored as floating point and passes neither test; -1 yields nothing
    // instead of wrapping to 18446744073709551615.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto signedValue = value.get<std::int64_t>();
        if (signedValue >= 0) return static_cast<std::uint64_t>(signedValue);
    }
    return std::nullopt;
}

std::optional<std::int64_t> signedInteger(const json& value) {
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        // 9223372036854775807 still fits; 9223372036854775808 is refused here, because the cast
        // would turn it into a negative count.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// An optional text field: missing or null is absent; any other non-text type fails.
bool optionalText(const json& object, const char* key, std::optional<std::string>& out) {
    const json* value = member(object, key);
    // `out` keeps its empty state, so the caller sees an absent field as success and only a wrong
    // type as failure.
    if (!value) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

}  // namespace

std::optional<json> toJSON(const ScanHost& host) {
    // JSON has no NaN or infinity. The library would write null, which hostFromJSON treats as a
    // missing round-trip time and rejects.
    if (!std::isfinite(host.rtt)) return std::nullopt;
    json value = {{"ip", host.ip}, {"rtt", host.rtt}};
    if (host.name) value["name"] = *host.name;
    if (host.mac) value["mac"] = *host.mac;
    // Tests whether a value is present, not whether it is true: a stored false is written as false
    // and stays distinct from an absent field when read back.
    if (host.arpOnly) value["arpOnly"] = *host.arpOnly;
    if (!host.ipv6.empty()) value["ipv6"] = host.ipv6;
    return value;
}

std::optional<json> toJSON(const ScanRecord& record) {
    auto date = InternetDate::format(record.date);
    if (!date) return std::nullopt;
    // An explicit array, because a default json value is null: a scan without hosts must be
    // written as [], since recordFromJSON refuses null for "hosts".
    json hosts = json::array();
    for (const ScanHost& host : record.hosts) {
        auto value = toJSON(host);
        // One host without a JSON form fails the whole record, so a scan is never stored with
        // hosts silently dropped.
        if (!value) return std::nullopt;
        hosts.push_back(std::move(*value));
    }
    return json{{"id", record.id.description()},
                {"date", *date},
                {"network", record.network},
                {"probed", record.probed},
                {"hosts", std::move(hosts)}};
}

std::optional<std::string> encode(const std::vector<ScanRecord>& records) {
    json array = json::array();
    for (const ScanRecord& record : records) {
        auto value = toJSON(record);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
    }
    try {
        // dump is where strings are checked for UTF-8, so records that all passed toJSON can still
        // fail at this point.
        return array.dump();
    } catch (const json::type_error&) {  // text that is not UTF-8
        return std::nullopt;
    }
}

std::optional<ScanHost> hostFromJSON(const json& value) {
    if (!value.is_object()) return std::nullopt;
    ScanHost host;
    const json* ip = member(value, "ip");
    if (!ip) return std::nullopt;
    auto address = nonNegativeInteger(*ip);
    // Without the range test the cast below would wrap: 4294967296 would become address 0.
    if (!address || *address > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    host.ip = static_cast<std::uint32_t>(*address);

    const json* rtt = member(value, "rtt");
    // Any JSON number is accepted, so a round-trip time written as 3 reads as 3.0.
    if (!rtt || !rtt->is_number()) return std::nullopt;
    host.rtt = rtt->get<double>();
    if (!std::isfinite(host.rtt)) return std::nullopt;

    if (!optionalText(value, "name", host.name) || !optionalText(value, "mac", host.mac)) {
        return std::nullopt;
    }
    if (const json* arpOnly = member(value, "arpOnly")) {
        if (!arpOnly->is_boolean()) return std::nullopt;
        host.arpOnly = arpOnly->get<bool>();
    }
    if (const json* ipv6 = member(value, "ipv6")) {
        if (!ipv6->is_array()) return std::nullopt;
        // An absent field, null and [] all leave the list empty, but a null inside the array is
        // not a string and fails the host.
        for (const json& address : *ipv6) {
            if (!address.is_string()) return std::nullopt;
            host.ipv6.push_back(address.get<std::string>());
        }
    }
    return host;
}

std::optional<ScanRecord> recordFromJSON(const json& value) {
    if (!value.is_object()) return std::nullopt;
    ScanRecord record;
    const json* id = member(value, "id");
    const json* date = member(value, "date");
    const json* network = member(value, "network");
    const json* probed = member(value, "probed");
    const json* hosts = member(value, "hosts");
    // All five fields are required. The pointers are tested here before the type checks
    // dereference them.
    if (!id || !date || !network || !probed || !hosts) return std::nullopt;
    if (!id->is_string() || !date->is_string() || !network->is_string() || !hosts->is_array()) {
        return std::nullopt;
    }
    auto uuid = UUID::parse(id->get_ref<const std::string&>());
    auto when = InternetDate::parse(date->get_ref<const std::string&>());
    // `probed` is only required to fit 64 signed bits; a negative count is read as it stands.
    auto count = signedInteger(*probed);
    if (!uuid || !when || !count) return std::nullopt;
    record.id = *uuid;
    record.date = *when;
    record.network = network->get<std::string>();
    record.probed = *count;
    record.hosts.reserve(hosts->size());
    for (const json& item : *hosts) {
        auto host = hostFromJSON(item);
        // One invalid host rejects the record, and through decodeGeneral the whole text, so
        // callers get either all the scans or nothing.
        if (!host) return std::nullopt;
        record.hosts.push_back(std::move(*host));
    }
    return record;
}

std::optional<std::vector<ScanRecord>> decode(std::string_view text) {
    // Tests that an answer is present, not that it holds records: an empty list from the fast
    // reader is returned as it is.
    if (auto records = FastScanReader::read(text)) return records;
    return decodeGeneral(text);
}

std::optional<std::vector<ScanRecord>> decodeInPlace(std::string& text) {
    if (auto records = FastScanReader::readInPlace(text)) return records;
    // The fallback reads the same string, so it relies on readInPlace having removed its padding
    // again even when it gives no answer.
    return decodeGeneral(text);
}

std::optional<std::vector<ScanRecord>> decodeGeneral(std::string_view text) {
    json array = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!array.is_array()) return std::nullopt;  // also a parse error (discarded value)
    std::vector<ScanRecord> records;
    records.reserve(array.size());
    for (const json& item : array) {
        auto record = recordFromJSON(item);
        if (!record) return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace korvel::ScanCoding
