// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/storage/SecretStore.h"

#include <optional>
#include <string>
#include <string_view>

// The agent's pairing code in the user's secret store, one item per account. Failures are
// silent: a failed read is like a missing code, a failed write leaves the previous or no code.
namespace korvel::AgentKeychain {

// The service the items are kept under; the file store's directory is named after it.
inline constexpr std::string_view service = "korvel-agent";

// The stored code, or nothing when there is none, it cannot be read or it is not UTF-8 text.
std::optional<std::string> read(std::string_view account);
// Replaces the stored code of `account`.
void write(std::string_view code, std::string_view account);
// Removes the code of `account` (`delete` is a keyword in C++).
void remove(std::string_view account);

// The same on a given store.
std::optional<std::string> read(const platform::SecretStore& store, std::string_view account);
void write(platform::SecretStore& store, std::string_view code, std::string_view account);
void remove(platform::SecretStore& store, std::string_view account);

}  // namespace korvel::AgentKeychain
