// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace korvel::platform {

// An error of the connection layer: its kind, the code in that kind's own numbering, and the
// human-readable description that the user interface shows. POSIX codes are errno values and are
// compared by their symbolic constants (isPosix(EADDRINUSE)), never by number.
struct NetworkError {
    enum class Kind {
        posix,  // errno value
        dns,    // getaddrinfo EAI_* value
        tls,    // OpenSSL error code
    };

    Kind kind = Kind::posix;
    int code = 0;
    std::string description;

    static NetworkError posix(int errnoValue);
    static NetworkError dns(int eaiValue);
    static NetworkError tls(int code, std::string description);
    // Classifies an error reported by Asio: system errors become POSIX errors, OpenSSL errors
    // TLS errors.
    static NetworkError from(const std::error_code& error);

    bool isPosix(int errnoValue) const { return kind == Kind::posix && code == errnoValue; }

    bool operator==(const NetworkError&) const = default;
};

// Thrown where an operation of the connection layer fails synchronously (creating a listener).
class NetworkException : public std::runtime_error {
  public:
    explicit NetworkException(NetworkError error)
        : std::runtime_error(error.description), error_(std::move(error)) {}
    const NetworkError& error() const { return error_; }

  private:
    NetworkError error_;
};

}  // namespace korvel::platform
