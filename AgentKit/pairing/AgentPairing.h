// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The pairing code shown by the agent and typed into a client, and the pre-shared key both ends
// derive from it. Nothing about the code travels on the network.
namespace korvel::AgentPairing {

// Crockford's Base32: no I, L, O or U.
inline constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t codeLength = 12;
// The TLS pre-shared-key identity of every agent and client.
inline constexpr std::string_view identity = "tatrqn-jvafe";
// PBKDF2 salt; every agent and every client must use these exact 15 bytes.
inline constexpr std::string_view salt = "korvel-psk-salt";
inline constexpr int keyIterations = 100000;

using Key = std::array<std::uint8_t, 32>;

// A new code from the system's secure random source, in display form ("XXXX-XXXX-XXXX").
std::string generate();

// The 12 alphabet characters of a typed code, or nothing when it is not a valid code. Case is
// ignored (full Unicode upper-casing), spaces, "-" and "_" are skipped, and O reads as 0, I and
// L as 1.
std::optional<std::string> normalize(std::string_view text);

// `code` in groups of four characters joined by "-".
std::string format(std::string_view code);

// PBKDF2-HMAC-SHA256 of the normalised code; nothing when the code is invalid or the
// derivation fails. Every accepted way of writing one code gives the same key.
std::optional<Key> key(std::string_view code);

}  // namespace korvel::AgentPairing
