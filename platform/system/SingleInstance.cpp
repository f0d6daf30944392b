// SPDX-License-Identifier: Apache-2.0
#include "platform/system/SingleInstance.h"

#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel::platform {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kAcknowledgement[] = "ok\n";

asio::local::stream_protocol::endpoint abstractEndpoint(const std::string& name) {
    // A leading NUL puts the name in the abstract namespace: no file, gone with the process.
    return asio::local::stream_protocol::endpoint(std::string(1, '\0') + name);
}

struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Asks the instance that holds `name` to show itself; true when it acknowledged within `timeout`.
bool askToShow(const std::string& name, std::chrono::milliseconds timeout) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(),
                std::min(name.size(), sizeof address.sun_path - 1));
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return false;
    if (::send(socket.fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) < 0) return false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{socket.fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[16];
        ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        reply.append(buffer, static_cast<size_t>(n));
    }
    return reply == kAcknowledgement;
}

}  // namespace

struct SingleInstance::Server : std::enable_shared_from_this<Server> {
    Server(SerialQueue q, std::function<void()> show)
        : queue(std::move(q)), onShow(std::move(show)), acceptor(queue.executor()) {}

    SerialQueue queue;
    std::function<void()> onShow;
    asio::local::stream_protocol::acceptor acceptor;

    void accept() {
        acceptor.async_accept(
            [self = shared_from_this()](std::error_code error,
                                        asio::local::stream_protocol::socket peer) {
                if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
                if (!error) self->serve(std::move(peer));
                self->accept();
            });
    }

    void serve(asio::local::stream_protocol::socket peer) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(peer.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            credentials.uid != ::getuid()) {
            return;  // another user's process has no say over this instance
        }
        auto connection = std::make_shared<asio::local::stream_protocol::socket>(std::move(peer));
        auto request = std::make_shared<asio::streambuf>(64);
        asio::async_read_until(
            *connection, *request, '\n',
            [self = shared_from_this(), connection, request](std::error_code error, std::size_t) {
                if (error) return;
                std::string line(asio::buffers_begin(request->data()),
                                 asio::buffers_end(request->data()));
                if (line != kShowRequest) return;
                self->onShow();
                asio::async_write(*connection, asio::buffer(kAcknowledgement, 3),
                                  [connection](std::error_code, std::size_t) {});
            });
    }
};

SingleInstance::SingleInstance(std::string applicationId, SerialQueue queue,
                               std::function<void()> onShow,
                               std::chrono::milliseconds answerTimeout) {
    auto name = socketName(applicationId, ::getuid());
    auto server = std::make_shared<Server>(queue, std::move(onShow));
    std::error_code error;
    server->acceptor.open(asio::local::stream_protocol(), error);
    if (!error) server->acceptor.bind(abstractEndpoint(name), error);
    if (!error) server->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) {
        role_ = Role::primary;
        server_ = server;
        queue.post([server] { server->accept(); });
        return;
    }
    std::error_code ignored;
    server->acceptor.close(ignored);
    role_ = Role::secondary;
    acknowledged_ = askToShow(name, answerTimeout);
}

SingleInstance::~SingleInstance() {
    if (!server_) return;
    server_->queue.sync([server = server_] {
        std::error_code ignored;
        server->acceptor.close(ignored);
    });
}

std::string SingleInstance::socketName(const std::string& applicationId, unsigned uid) {
    return applicationId + "." + std::to_string(uid);
}

}  // namespace korvel::platform
