// SPDX-License-Identifier: Apache-2.0
#include "support/fakes/PSKTestClient.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel::test {

namespace {

// Opens a TLS connection with a pre-shared key to a loopback port, exchanges text over it and
// classifies how the peer ends it. connect() attaches the credentials to the SSL object under the
// index made here, and offerKey fetches them back when OpenSSL calls it during the handshake. Both
// readers first set the socket timeout; readLine keeps surplus bytes in pending_ for its next
// call, while waitForEnd discards what it reads. OpenSSL queues errors per thread, so the queue is
// cleared after TLS calls to keep an old error from distorting a later SSL_get_error.
int credentialsIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

unsigned offerKey(SSL* ssl, const char*, char* identity, unsigned maxIdentity, unsigned char* psk,
                  unsigned maxKey) {
    const auto* credentials =
        static_cast<const PSKTestClient::Credentials*>(SSL_get_ex_data(ssl, credentialsIndex()));
    if (!credentials) return 0;
    const auto& key = credentials->key;
    const auto& name = credentials->identity;
    // The identity goes out with its terminating zero, hence one byte more than its length.
    // Returning 0 offers no key, and the handshake then fails.
    if (name.size() + 1 > maxIdentity || key.size() > maxKey) return 0;
    std::memcpy(identity, name.c_str(), name.size() + 1);
    std::memcpy(psk, key.data(), key.size());
    return static_cast<unsigned>(key.size());
}

}  // namespace

const char* toString(PSKTestClient::End end) {
    switch (end) {
        case PSKTestClient::End::closeNotify:
            return "close_notify";
        case PSKTestClient::End::truncated:
            return "truncated (no close_notify)";
        case PSKTestClient::End::reset:
            return "reset";
        case PSKTestClient::End::stillOpen:
            return "still open";
        case PSKTestClient::End::otherError:
            return "another error";
    }
    return "?";
}

PSKTestClient::PSKTestClient(int descriptor, SSL_CTX* context, SSL* ssl,
                             std::unique_ptr<Credentials> credentials)
    : descriptor_(descriptor), context_(context), ssl_(ssl), credentials_(std::move(credentials)) {}

// SSL_free sends no close_notify, so a test that wants one on the wire calls sendCloseNotify()
// first. SSL_set_fd leaves the descriptor to the caller, which is why it is closed separately.
PSKTestClient::~PSKTestClient() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ::close(descriptor_);
}

std::unique_ptr<PSKTestClient> PSKTestClient::connect(std::uint16_t port,
                                                      std::vector<std::uint8_t> key,
                                                      std::string identity) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !context) {
        SSL_CTX_free(context);
        ::close(descriptor);
        return nullptr;
    }
    // The cipher below is a TLS 1.2 suite and SSL_CTX_set_cipher_list doesn't govern TLS 1.3, so
    // the version is capped.
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context, "PSK-AES128-GCM-SHA256");
    SSL_CTX_set_psk_client_callback(context, offerKey);
    SSL* ssl = SSL_new(context);
    auto credentials =
        std::make_unique<Credentials>(Credentials{std::move(key), std::move(identity)});
    // From here the client owns the descriptor, the context and the SSL object, so the early
    // returns below release them through its destructor. SSL_free accepts the null of a failed
    // SSL_new.
    auto client = std::unique_ptr<PSKTestClient>(
        new PSKTestClient(descriptor, context, ssl, std::move(credentials)));
    if (!ssl) return nullptr;
    // The SSL object gets a plain pointer; the Credentials stay at one heap address for as long as
    // the client lives.
    SSL_set_ex_data(ssl, credentialsIndex(), client->credentials_.get());
    SSL_set_fd(ssl, descriptor);
    client->setTimeout(std::chrono::seconds(10));
    bool connected = SSL_connect(ssl) == 1;
    ERR_clear_error();
    if (!connected) return nullptr;
    return client;
}

void PSKTestClient::setTimeout(std::chrono::milliseconds timeout) {
    timeval value{};
    // 1500 ms becomes 1 s and 500000 µs. The kernel takes zero in both fields as no time limit.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

bool PSKTestClient::send(std::string_view bytes) {
    std::size_t written = 0;
    bool ok =
        SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size();
    ERR_clear_error();
    return ok;
}

void PSKTestClient::sendCloseNotify() {
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

std::optional<std::string> PSKTestClient::readLine(std::chrono::milliseconds timeout) {
    setTimeout(timeout);
    for (;;) {
        // Buffered text is searched before the socket is read, since one read may bring several
        // lines: "ab\ncd" returns "ab" and leaves "cd" for the next call.
        auto end = pending_.find('\n');
        if (end != std::string::npos) {
            auto line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        char buffer[4096];
        std::size_t count = 0;
        if (SSL_read_ex(ssl_, buffer, sizeof buffer, &count) != 1) {
            ERR_clear_error();
            return std::nullopt;
        }
        pending_.append(buffer, count);
    }
}

PSKTestClient::End PSKTestClient::waitForEnd(std::chrono::milliseconds timeout) {
    setTimeout(timeout);
    for (;;) {
        char buffer[4096];
        std::size_t count = 0;
        // A successful call needn't reset errno, so a value left from earlier could otherwise be
        // taken for the result of this read.
        errno = 0;
        if (SSL_read_ex(ssl_, buffer, sizeof buffer, &count) == 1) continue;
        int savedErrno = errno;
        // SSL_get_error looks at the error queue, so it has to run before the queue is cleared.
        // The 0 stands for the failed read.
        int error = SSL_get_error(ssl_, 0);
        unsigned long queued = ERR_peek_last_error();
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) break;
        if (error == SSL_ERROR_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return End::truncated;
        if (error == SSL_ERROR_SYSCALL && savedErrno == ECONNRESET) return End::reset;
        // A socket timeout shows up as EAGAIN: the peer has neither sent nor closed anything in
        // that time.
        if (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK) return End::stillOpen;
        return End::otherError;
    }
    // After close_notify the stream itself must end in order: FIN, not a reset.
    char byte;
    // Reads the raw socket beneath TLS: 0 is the peer's FIN, a timeout means that TCP is still
    // open after close_notify, and a further byte counts as otherError.
    ssize_t received = ::recv(descriptor_, &byte, 1, 0);
    if (received == 0) return End::closeNotify;
    if (received < 0 && errno == ECONNRESET) return End::reset;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return End::stillOpen;
    return End::otherError;
}

}  // namespace korvel::test
