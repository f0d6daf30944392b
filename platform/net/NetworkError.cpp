// SPDX-License-Identifier: Apache-2.0
#include "platform/net/NetworkError.h"

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>

#include <netdb.h>
#include <cerrno>
#include <cstring>

namespace korvel::platform {

NetworkError NetworkError::posix(int errnoValue) {
    return {Kind::posix, errnoValue, std::system_category().message(errnoValue)};
}

NetworkError NetworkError::dns(int eaiValue) {
    return {Kind::dns, eaiValue, ::gai_strerror(eaiValue)};
}

NetworkError NetworkError::tls(int code, std::string description) {
    return {Kind::tls, code, std::move(description)};
}

NetworkError NetworkError::from(const std::error_code& error) {
    const auto& category = error.category();
    if (category == asio::error::get_ssl_category() ||
        category == asio::ssl::error::get_stream_category()) {
        return tls(error.value(), error.message());
    }
    // Asio's system category is its own object, distinct from std::system_category(). (Its
    // getaddrinfo category is the same object on POSIX systems: resolver errors never reach
    // here, the connection layer calls getaddrinfo itself.)
    if (category == asio::error::get_system_category() || category == std::system_category() ||
        category == std::generic_category()) {
        return posix(error.value());
    }
    // Asio's own conditions (end of file, already open …) have no errno; describe them as I/O
    // errors with Asio's text.
    return {Kind::posix, EIO, error.message()};
}

}  // namespace korvel::platform
