// SPDX-License-Identifier: Apache-2.0
#include "TLSClient.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korvel::bench {
namespace {

timeval toTimeval(std::chrono::milliseconds timeout) {
    return timeval{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
                   .tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
}

// Every blocking call of a benchmark client gives up after this long, so that a server that
// stops answering fails the run instead of hanging it.
constexpr std::chrono::milliseconds ioTimeout{30000};

unsigned int pskCallback(SSL* ssl, const char*, char* identity, unsigned int maxIdentityLength,
                         unsigned char* psk, unsigned int maxPSKLength) {
    auto* context = static_cast<const PSKClientContext*>(SSL_get_app_data(ssl));
    const auto& key = context->key();
    if (AgentPairing::identity.size() + 1 > maxIdentityLength || key.size() > maxPSKLength)
        return 0;
    std::memcpy(identity, AgentPairing::identity.data(), AgentPairing::identity.size());
    identity[AgentPairing::identity.size()] = '\0';
    std::memcpy(psk, key.data(), key.size());
    return static_cast<unsigned int>(key.size());
}

}  // namespace

std::optional<LoopbackSocket> LoopbackSocket::connect(std::uint16_t port,
                                                      std::chrono::milliseconds timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    LoopbackSocket socket(fd);
    auto tv = toTimeval(timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    return socket;
}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackSocket::~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool LoopbackSocket::sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        auto count = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

bool LoopbackSocket::peerClosedWithin(std::chrono::milliseconds timeout) {
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[4096];
    while (true) {
        auto count = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count == 0) return true;
        if (count < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        // Whatever the server sent (an alert) is read and dropped; the close follows it.
    }
}

PSKClientContext::PSKClientContext(AgentPairing::Key key)
    : key_(key), context_(SSL_CTX_new(TLS_client_method())) {
    if (!context_) throw std::runtime_error("SSL_CTX_new failed");
    SSL_CTX_set_max_proto_version(context_.get(), TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(context_.get(), "PSK-AES128-GCM-SHA256") != 1)
        throw std::runtime_error("cipher PSK-AES128-GCM-SHA256 not available");
    SSL_CTX_set_options(context_.get(), SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(context_.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_psk_client_callback(context_.get(), pskCallback);
}

std::string clientHelloPrefix(const PSKClientContext& context, std::size_t length) {
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(context.get()), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_app_data(ssl.get(), &context);
    SSL_connect(ssl.get());  // writes the ClientHello, then wants to read
    char* data = nullptr;
    auto size = BIO_get_mem_data(out, &data);
    return std::string(data, std::min(length, static_cast<std::size_t>(size)));
}

std::unique_ptr<TLSClient> TLSClient::handshake(const PSKClientContext& context,
                                                LoopbackSocket socket) {
    std::unique_ptr<SSL, Free> ssl(SSL_new(context.get()));
    if (!ssl) return nullptr;
    SSL_set_app_data(ssl.get(), &context);
    SSL_set_fd(ssl.get(), socket.fd());
    if (SSL_connect(ssl.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return std::unique_ptr<TLSClient>(new TLSClient(std::move(socket), std::move(ssl)));
}

std::unique_ptr<TLSClient> TLSClient::connect(const PSKClientContext& context, std::uint16_t port) {
    auto socket = LoopbackSocket::connect(port, ioTimeout);
    if (!socket) return nullptr;
    return handshake(context, std::move(*socket));
}

TLSClient::~TLSClient() = default;

bool TLSClient::sendLine(std::string_view line) {
    std::string data(line);
    data += '\n';
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &written) != 1) {
        ERR_clear_error();
        return false;
    }
    return written == data.size();
}

bool TLSClient::sendBlock(std::string_view lines) {
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), lines.data(), lines.size(), &written) != 1) {
        ERR_clear_error();
        return false;
    }
    return written == lines.size();
}

bool TLSClient::drainLines(std::string_view text, std::size_t& lines, std::size_t& matching) {
    while (true) {
        std::size_t start = 0;
        for (auto newline = pending_.find('\n'); newline != std::string::npos;
             newline = pending_.find('\n', start)) {
            ++lines;
            auto line = std::string_view(pending_).substr(start, newline - start);
            if (line.find(text) != std::string_view::npos) ++matching;
            start = newline + 1;
        }
        pending_.erase(0, start);
        if (SSL_pending(ssl_.get()) == 0) {
            pollfd readable{socket_.fd(), POLLIN, 0};
            if (::poll(&readable, 1, 0) <= 0) return true;
        }
        char buffer[16384];
        std::size_t count = 0;
        if (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &count) != 1) {
            ERR_clear_error();
            return false;
        }
        pending_.append(buffer, count);
    }
}

std::optional<std::string> TLSClient::readLine() {
    while (true) {
        if (auto newline = pending_.find('\n'); newline != std::string::npos) {
            auto line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        char buffer[4096];
        std::size_t count = 0;
        if (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &count) != 1) {
            ERR_clear_error();
            return std::nullopt;
        }
        pending_.append(buffer, count);
    }
}

void TLSClient::shutdown() {
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
}

}  // namespace korvel::bench
