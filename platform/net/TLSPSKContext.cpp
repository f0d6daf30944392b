// SPDX-License-Identifier: Apache-2.0
#include "platform/net/TLSPSKContext.h"

#include "platform/net/NetworkError.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvel::platform {

namespace {

// The identity and key a context hands to OpenSSL's PSK callbacks; the key is wiped on the way
// out.
struct PSKCredentials {
    std::string identity;
    std::vector<unsigned char> key;
    ~PSKCredentials() { OPENSSL_cleanse(key.data(), key.size()); }
};

// The context and its credentials, released together by C++ alone: the credentials are destroyed
// after the context, and never depend on OpenSSL's ex_data clean-up, which does not run for
// contexts freed after OpenSSL's own exit handler.
struct ContextWithCredentials {
    ContextWithCredentials(asio::ssl::context::method method, PSKCredentials credentials)
        : credentials(std::move(credentials)), context(method) {}
    PSKCredentials credentials;
    asio::ssl::context context;
};

// Asio keeps its own pointer in the context's app data (index 0) and deletes it, so the
// credentials are reached through a slot of their own, reserved once per process.
int credentialsIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

const PSKCredentials* credentialsOf(SSL* ssl) {
    return static_cast<const PSKCredentials*>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), credentialsIndex()));
}

unsigned serverCallback(SSL* ssl, const char* identity, unsigned char* psk, unsigned maxPSKLength) {
    const auto* credentials = credentialsOf(ssl);
    if (!credentials || !identity || credentials->identity != identity) return 0;  // reject
    if (credentials->key.size() > maxPSKLength) return 0;
    std::memcpy(psk, credentials->key.data(), credentials->key.size());
    return static_cast<unsigned>(credentials->key.size());
}

unsigned clientCallback(SSL* ssl, const char*, char* identity, unsigned maxIdentityLength,
                        unsigned char* psk, unsigned maxPSKLength) {
    const auto* credentials = credentialsOf(ssl);
    if (!credentials) return 0;
    if (credentials->identity.size() + 1 > maxIdentityLength) return 0;
    if (credentials->key.size() > maxPSKLength) return 0;
    std::memcpy(identity, credentials->identity.c_str(), credentials->identity.size() + 1);
    std::memcpy(psk, credentials->key.data(), credentials->key.size());
    return static_cast<unsigned>(credentials->key.size());
}

[[noreturn]] void throwTLSError(const char* what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string description = what;
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        description += ": ";
        description += text;
    }
    throw NetworkException(NetworkError::tls(static_cast<int>(code), std::move(description)));
}

}  // namespace

std::shared_ptr<asio::ssl::context> makeTLSPSKContext(const TLSPSKOptions& options, TLSRole role) {
    ERR_clear_error();
    auto bundle = std::make_shared<ContextWithCredentials>(
        role == TLSRole::server ? asio::ssl::context::tls_server : asio::ssl::context::tls_client,
        PSKCredentials{options.identity, {options.key.begin(), options.key.end()}});
    SSL_CTX* ctx = bundle->context.native_handle();

    if (options.maxVersion) {
        int version = *options.maxVersion == TLSVersion::tls1_2 ? TLS1_2_VERSION : TLS1_3_VERSION;
        if (SSL_CTX_set_max_proto_version(ctx, version) != 1) {
            throwTLSError("cannot set the highest TLS version");
        }
    }
    if (SSL_CTX_set_cipher_list(ctx, options.cipherList.c_str()) != 1) {
        throwTLSError("cipher list not supported");
    }
    // Renegotiation is never needed here and only widens the attack surface.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    // Every connection is a full handshake with the pre-shared key: neither end resumes, so a
    // session cache and tickets would only cost memory and time per connection.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // Record buffers are given back while a connection is idle; writes may complete in parts
    // and resume from a moved buffer (the transport retries from where a write stopped).
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    if (SSL_CTX_set_ex_data(ctx, credentialsIndex(), &bundle->credentials) != 1) {
        throwTLSError("cannot attach the pre-shared key");
    }
    if (role == TLSRole::server) {
        SSL_CTX_set_psk_server_callback(ctx, serverCallback);
    } else {
        SSL_CTX_set_psk_client_callback(ctx, clientCallback);
    }
    // The pointer shares ownership of the whole bundle.
    return std::shared_ptr<asio::ssl::context>(bundle, &bundle->context);
}

}  // namespace korvel::platform
