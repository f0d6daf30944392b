// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/records/FastScanReader.h"

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace korvel::FastScanReader {
namespace {

namespace od = simdjson::ondemand;

// Every `false` below means "not certain here", never "invalid": the general reader decides.

// The general reader's JSON library reads a number token without fraction or exponent as an
// integer and converts it exactly; anything else is a double.
bool isIntegerToken(std::string_view token) {
    for (char c : token) {
        if (c == '.' || c == 'e' || c == 'E') return false;
        if (c != '-' && (c < '0' || c > '9')) break;
    }
    return true;
}

// simdjson refuses a fraction or an exponent here, as the general reader does.
bool readInteger(od::value& value, std::int64_t& out) {
    return !value.get_int64().get(out);
}

// At most 19 digits before any exponent: simdjson 3.0.1 (its portable code, which this file
// compiles to) misreads some longer ones, e.g. 0.18446744073709551616201 as 2.0e-21.
bool hasShortMantissa(std::string_view token) {
    int digits = 0;
    for (char c : token) {
        if (c == 'e' || c == 'E') break;
        if (c >= '0' && c <= '9' && ++digits > 19) return false;
    }
    return true;
}

// Any number, as the general reader converts it: a correctly rounded double equals the integer
// converted to double, except that its integer "-0" is 0, not -0.0.
bool readNumber(od::value& value, double& out) {
    std::string_view token = value.raw_json_token();
    if (token.size() > 19 && !hasShortMantissa(token)) return false;
    if (value.get_double().get(out) || !std::isfinite(out)) return false;
    if (out == 0 && std::signbit(out) && isIntegerToken(token)) out = 0;
    return true;
}

bool readText(od::value& value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    // The input is checked as UTF-8 up front; an escaped lone surrogate would still come out
    // as bytes that are not (0xED, then 0xA0-0xBF).
    if (std::memchr(text.data(), 0xED, text.size()) &&
        !simdjson::validate_utf8(text.data(), text.size())) {
        return false;
    }
    out.assign(text);
    return true;
}

// Null reads as absent, like a missing member.
bool isNull(od::value& value, bool& null) {
    return !value.is_null().get(null);
}

bool readOptionalText(od::value& value, std::optional<std::string>& out) {
    bool null = false;
    if (!isNull(value, null)) return false;
    if (null) return true;
    return readText(value, out.emplace());
}

bool readOptionalBool(od::value& value, std::optional<bool>& out) {
    bool null = false;
    if (!isNull(value, null)) return false;
    if (null) return true;
    return !value.get_bool().get(out.emplace());
}

// Null and an absent member read as no addresses.
bool readTextList(od::value& value, std::vector<std::string>& out) {
    bool null = false;
    if (!isNull(value, null)) return false;
    if (null) return true;
    od::array array;
    if (value.get_array().get(array)) return false;
    for (auto item : array) {
        od::value element;
        if (item.get(element) || !readText(element, out.emplace_back())) return false;
    }
    return true;
}

// Each known key once: a repeated key is left to the general reader (its last value counts).
bool firstTime(unsigned& seen, unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
}

bool readHost(od::object object, ScanHost& host) {
    enum : unsigned { ip = 1, rtt = 2, name = 4, mac = 8, arpOnly = 16, ipv6 = 32 };
    unsigned seen = 0;
    for (auto entry : object) {
        od::field field;
        if (std::move(entry).get(field)) return false;
        od::raw_json_string key = field.key();
        od::value& value = field.value();
        if (key == "ip") {
            std::int64_t address = 0;
            if (!firstTime(seen, ip) || !readInteger(value, address)) return false;
            if (address < 0 || address > std::numeric_limits<std::uint32_t>::max()) return false;
            host.ip = static_cast<std::uint32_t>(address);
        } else if (key == "rtt") {
            if (!firstTime(seen, rtt) || !readNumber(value, host.rtt)) return false;
        } else if (key == "name") {
            if (!firstTime(seen, name) || !readOptionalText(value, host.name)) return false;
        } else if (key == "mac") {
            if (!firstTime(seen, mac) || !readOptionalText(value, host.mac)) return false;
        } else if (key == "arpOnly") {
            if (!firstTime(seen, arpOnly) || !readOptionalBool(value, host.arpOnly)) return false;
        } else if (key == "ipv6") {
            if (!firstTime(seen, ipv6) || !readTextList(value, host.ipv6)) return false;
        } else {
            return false;  // unknown, or a known key written with escapes
        }
    }
    return (seen & (ip | rtt)) == (ip | rtt);
}

// `expected`: the previous record's count, a good guess in a history of one network.
bool readHosts(od::value& value, std::vector<ScanHost>& hosts, std::size_t expected) {
    od::array array;
    if (value.get_array().get(array)) return false;
    hosts.reserve(expected);
    for (auto item : array) {
        od::object object;
        if (item.get_object().get(object)) return false;
        if (!readHost(object, hosts.emplace_back())) return false;
    }
    return true;
}

bool readRecord(od::object object, ScanRecord& record, std::size_t expectedHosts) {
    enum : unsigned { id = 1, date = 2, network = 4, probed = 8, hosts = 16 };
    unsigned seen = 0;
    for (auto entry : object) {
        od::field field;
        if (std::move(entry).get(field)) return false;
        od::raw_json_string key = field.key();
        od::value& value = field.value();
        std::string_view text;
        if (key == "id") {
            if (!firstTime(seen, id) || value.get_string().get(text)) return false;
            auto uuid = UUID::parse(text);
            if (!uuid) return false;
            record.id = *uuid;
        } else if (key == "date") {
            if (!firstTime(seen, date) || value.get_string().get(text)) return false;
            auto when = InternetDate::parse(text);
            if (!when) return false;
            record.date = *when;
        } else if (key == "network") {
            if (!firstTime(seen, network) || !readText(value, record.network)) return false;
        } else if (key == "probed") {
            if (!firstTime(seen, probed) || !readInteger(value, record.probed)) return false;
        } else if (key == "hosts") {
            if (!firstTime(seen, hosts) || !readHosts(value, record.hosts, expectedHosts))
                return false;
        } else {
            return false;
        }
    }
    return seen == (id | date | network | probed | hosts);
}

static_assert(padding == simdjson::SIMDJSON_PADDING);

std::optional<std::vector<ScanRecord>> readPadded(simdjson::padded_string_view padded) {
    od::parser parser;
    od::document document;
    if (parser.iterate(padded).get(document)) return std::nullopt;
    od::array array;
    if (document.get_array().get(array)) return std::nullopt;
    std::vector<ScanRecord> records;
    for (auto item : array) {
        od::object object;
        if (item.get_object().get(object)) return std::nullopt;
        std::size_t expectedHosts = records.empty() ? 0 : records.back().hosts.size();
        if (!readRecord(object, records.emplace_back(), expectedHosts)) return std::nullopt;
    }
    // Nothing may follow the array (current_location reports the end as out of bounds).
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    return records;
}

}  // namespace

std::optional<std::vector<ScanRecord>> read(std::string_view text) {
    return readPadded(simdjson::padded_string(text));
}

std::optional<std::vector<ScanRecord>> readInPlace(std::string& text) {
    std::size_t length = text.size();
    text.append(padding, '\0');
    auto records = readPadded(simdjson::padded_string_view(text.data(), length, text.size()));
    text.resize(length);
    return records;
}

}  // namespace korvel::FastScanReader
