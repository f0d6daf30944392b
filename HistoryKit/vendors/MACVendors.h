// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Who made a network card, from the IEEE registry that Debian ships in package ieee-data
// (/usr/share/ieee-data: oui.csv with 24-bit blocks, mam.csv 28-bit, oui36.csv 36-bit), read
// at run time. The longest matching block wins.
class MACVendors {
  public:
    static constexpr std::string_view kDefaultDirectory = "/usr/share/ieee-data";
    // What a locally administered (often randomised) address shows instead of a vendor.
    static constexpr std::string_view kLocallyAdministered = "lokal verwaltet (zufällig)";

    // Reads the registry files of `directory` that exist; an empty table when there are none.
    static MACVendors load(const std::filesystem::path& directory);

    // Adds the assignments of one registry file ("Registry,Assignment,Organization Name,...",
    // RFC 4180 quoting). Lines whose assignment is not 6, 7 or 9 hexadecimal digits are skipped.
    void addRegistry(std::string_view csv);

    bool empty() const { return blocks_.empty(); }

    // The organisation of a MAC in any form MACAddress::normalize accepts; nothing when unknown,
    // malformed, or locally administered.
    std::optional<std::string> vendor(std::string_view mac) const;

    // The vendor, kLocallyAdministered for a locally administered unicast address, else "".
    std::string describe(std::string_view mac) const;

    static bool isLocallyAdministered(std::string_view mac);

  private:
    // Key: prefix length in bits (24, 28, 36) and the leading bits of the address.
    std::map<std::pair<int, std::uint64_t>, std::string> blocks_;
};

// Splits one CSV record (RFC 4180: fields in double quotes may hold commas and doubled quotes)
// from the start of `text`; returns the fields and advances `text` past the record's line end.
std::vector<std::string> nextCSVRecord(std::string_view& text);

}  // namespace korvel
