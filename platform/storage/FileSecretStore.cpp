// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/FileSecretStore.h"

#include "platform/storage/AtomicFile.h"
#include "platform/storage/Files.h"

#include <openssl/evp.h>

#include <unistd.h>
#include <cerrno>

namespace korvel::platform {

namespace {

// Maps each account to one file name and does the file work through Files and
// writeFileAtomically(). Reading, writing and removing all go through fileName(), so a change to
// the encoding would make secrets already stored unreachable. Reads return nothing for files above
// this size.
constexpr std::size_t maxSecretSize = 64 * 1024;
// File systems allow 255 bytes; stay clear of that with the temporary name's extra characters.
constexpr std::size_t maxEncodedLength = 200;
constexpr std::string_view suffix = ".secret";
constexpr char hexDigits[] = "0123456789ABCDEF";
constexpr char lowerHexDigits[] = "0123456789abcdef";

bool isKept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Two digits per digest byte, high half first: 32 bytes give 64 characters.
std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(lowerHexDigits[digest[i] >> 4]);
        hex.push_back(lowerHexDigits[digest[i] & 0xF]);
    }
    return hex;
}

}  // namespace

std::string FileSecretStore::fileName(std::string_view account) {
    std::string encoded;
    for (char c : account) {
        // A plain char may be negative for bytes from 0x80 up, which would make the table index
        // below negative.
        auto byte = static_cast<unsigned char>(c);
        if (isKept(byte)) {
            encoded.push_back(c);
        } else {
            // "a/b" becomes "a%2Fb"; the percent sign is itself encoded, as %25, so the encoding
            // stays unambiguous.
            encoded.push_back('%');
            encoded.push_back(hexDigits[byte >> 4]);
            encoded.push_back(hexDigits[byte & 0xF]);
        }
    }
    // Encoded names never hold a ".", so a hashed name cannot equal one.
    if (encoded.size() > maxEncodedLength) encoded = "sha256." + sha256Hex(account);
    return encoded.append(suffix);
}

std::optional<std::string> FileSecretStore::read(std::string_view account) const {
    // A symbolic link in place of the secret's file makes the read return nothing.
    return Files::read(directory_ / fileName(account), maxSecretSize, Files::Symlinks::refuse);
}

bool FileSecretStore::write(std::string_view account, std::string_view secret) {
    // Runs before the write so that the directory is already 0700 when the secret's temporary file
    // appears in it.
    if (!Files::ensurePrivateDirectory(directory_)) return false;
    // The result is an error description, so an empty optional means the secret was stored.
    return !writeFileAtomically(directory_ / fileName(account), std::string(secret), 0600, 0700);
}

bool FileSecretStore::remove(std::string_view account) {
    // errno is looked at only after unlink() has failed; a file that is already gone counts as
    // removed.
    return ::unlink((directory_ / fileName(account)).c_str()) == 0 || errno == ENOENT;
}

}  // namespace korvel::platform
