// SPDX-License-Identifier: Apache-2.0
#include "platform/net/StreamTransport.h"

#include "platform/net/SocketBIO.h"

#include <asio/bind_executor.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>

#include <openssl/err.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace korvel::platform {

// Carries bytes over a socket by trying the system or OpenSSL call and waiting for readiness when
// it cannot proceed. handshake, read and write each lead into a continue method that takes steps
// until the operation ends or has to wait, and the wait's handler calls the same method again.
// readOnce and writeOnce hide whether TLS is in use, and classify turns OpenSSL's results into the
// same four steps. Once closing_ is set, operations that still come to run report
// operation_aborted, while closeGracefully drains the peer's remaining bytes before close ends the
// socket.
struct StreamTransport::ReadOperation {
    std::size_t minimum;
    std::size_t maximum;
    std::vector<std::uint8_t> data;  // the bytes read so far
    ReadCompletion completion;
};

struct StreamTransport::WriteOperation {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::size_t written = 0;
    Completion completion;
};

namespace {

std::error_code systemError(int value) {
    return {value, asio::error::get_system_category()};
}

std::error_code openSSLError(unsigned long code) {
    return {static_cast<int>(code), asio::error::get_ssl_category()};
}

// Reads with room for at most this many bytes go through a buffer on the stack; a TLS record
// holds no more.
constexpr std::size_t kStackReadBytes = 16384;

}  // namespace

StreamTransport::StreamTransport(Socket socket, std::shared_ptr<asio::ssl::context> tls,
                                 SerialQueue::Executor queue)
    : tlsContext_(std::move(tls)), socket_(std::move(socket)), queue_(std::move(queue)) {
    std::error_code ignored;
    // OpenSSL reaches the socket through plain recv and send calls in its BIO, so a blocking
    // socket would stall the whole serial queue.
    if (socket_.is_open()) socket_.non_blocking(true, ignored);
}

StreamTransport::~StreamTransport() {
    // Frees the BIO as well, since SSL_set_bio handed it over; the descriptor stays with socket_,
    // which closes it afterwards.
    if (ssl_) SSL_free(ssl_);
}

template <class Handler>
void StreamTransport::waitFor(Socket::wait_type what, Handler handler) {
    socket_.async_wait(what, asio::bind_executor(queue_, std::move(handler)));
}

bool StreamTransport::ensureSession(bool asServer, std::error_code& error) {
    if (ssl_) return true;
    ERR_clear_error();
    ssl_ = SSL_new(tlsContext_->native_handle());
    BIO* bio = ssl_ ? newSocketBIO(socket_.native_handle()) : nullptr;
    if (!bio) {
        error = openSSLError(ERR_get_error());
        // The error queue can be empty after a failed allocation; without a fallback the error
        // would be 0 and read as success.
        if (!error) error = systemError(ENOMEM);
        return false;
    }
    SSL_set_bio(ssl_, bio, bio);
    if (asServer) {
        SSL_set_accept_state(ssl_);
    } else {
        SSL_set_connect_state(ssl_);
    }
    return true;
}

bool StreamTransport::hasBytesWaiting() {
    std::uint8_t byte;
    ssize_t peeked;
    do peeked = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (peeked < 0 && errno == EINTR);
    // A FIN or a socket error also gives false; the wait in handshake then ends at once and
    // SSL_do_handshake meets the end or the error.
    return peeked > 0;
}

// Must directly follow the OpenSSL call on the same thread: SSL_get_error looks at that thread's
// error queue, which the callers clear beforehand. They also set errno to 0 and save it right
// after the call, so a nonzero savedErrno belongs to this call. With an empty queue, a savedErrno
// of ECONNRESET becomes that system error, and 0 becomes stream_truncated.
StreamTransport::Step StreamTransport::classify(int result, int savedErrno,
                                                std::error_code& error) {
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_NONE:
            return Step::done;
        case SSL_ERROR_WANT_READ:
            return Step::wantRead;
        case SSL_ERROR_WANT_WRITE:
            return Step::wantWrite;
        case SSL_ERROR_ZERO_RETURN:
            error = asio::error::eof;  // the peer's close_notify
            return Step::failed;
        case SSL_ERROR_SYSCALL:
            if (auto queued = ERR_get_error()) {
                error = openSSLError(queued);
            } else if (savedErrno != 0) {
                error = systemError(savedErrno);
            } else {
                error = asio::ssl::error::stream_truncated;
            }
            ERR_clear_error();
            return Step::failed;
        default: {
            auto queued = ERR_get_error();
            ERR_clear_error();
            // OpenSSL may report a missing close_notify as a protocol error with this reason
            // rather than as SSL_ERROR_SYSCALL; both end in the same error code.
            if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                error = asio::ssl::error::stream_truncated;  // FIN without close_notify
            } else {
                error = openSSLError(queued);
            }
            return Step::failed;
        }
    }
}

void StreamTransport::handshake(bool asServer, Completion completion) {
    if (asServer && !ssl_ && !hasBytesWaiting()) {
        // A connection that never speaks costs no TLS session. A client mostly sends its hello
        // right after connecting, so it is usually here already and no wait is needed.
        waitFor(Socket::wait_read, [self = shared_from_this(), completion = std::move(completion)](
                                       std::error_code error) mutable {
            // Cancelling cannot recall a handler that is already queued with success, so closing_
            // is checked as well.
            if (self->closing_) error = asio::error::operation_aborted;
            if (!error && !self->ensureSession(true, error)) {
                completion(error);
                return;
            }
            if (error) {
                completion(error);
                return;
            }
            self->continueHandshake(std::move(completion));
        });
        return;
    }
    std::error_code error;
    if (!ensureSession(asServer, error)) {
        asio::post(queue_, [completion = std::move(completion), error] { completion(error); });
        return;
    }
    continueHandshake(std::move(completion));
}

// Runs again after each wait; OpenSSL keeps its place in the handshake inside ssl_, so calling
// SSL_do_handshake again resumes it.
void StreamTransport::continueHandshake(Completion completion) {
    ERR_clear_error();
    errno = 0;
    int result = SSL_do_handshake(ssl_);
    int savedErrno = errno;
    std::error_code error;
    auto step = result == 1 ? Step::done : classify(result, savedErrno, error);
    if (step == Step::done) established_ = true;
    if (step == Step::done || step == Step::failed) {
        completion(error);
        return;
    }
    waitFor(step == Step::wantRead ? Socket::wait_read : Socket::wait_write,
            [self = shared_from_this(),
             completion = std::move(completion)](std::error_code error) mutable {
                if (self->closing_) error = asio::error::operation_aborted;
                if (error) {
                    completion(error);
                    return;
                }
                self->continueHandshake(std::move(completion));
            });
}

// Makes one attempt; count is meaningful only for Step::done. length must not be 0, because recv
// would then return 0 and that is taken for the end of the stream.
StreamTransport::Step StreamTransport::readOnce(std::uint8_t* data, std::size_t length,
                                                std::size_t& count, std::error_code& error) {
    if (ssl_) {
        ERR_clear_error();
        errno = 0;
        int result = SSL_read_ex(ssl_, data, length, &count);
        int savedErrno = errno;
        return result == 1 ? Step::done : classify(result, savedErrno, error);
    }
    for (;;) {
        ssize_t received = ::recv(socket_.native_handle(), data, length, MSG_DONTWAIT);
        if (received > 0) {
            count = static_cast<std::size_t>(received);
            return Step::done;
        }
        if (received == 0) {
            error = asio::error::eof;
            return Step::failed;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Step::wantRead;
        error = systemError(errno);
        return Step::failed;
    }
}

StreamTransport::Step StreamTransport::writeOnce(const std::uint8_t* data, std::size_t length,
                                                 std::size_t& count, std::error_code& error) {
    if (ssl_) {
        ERR_clear_error();
        errno = 0;
        int result = SSL_write_ex(ssl_, data, length, &count);
        int savedErrno = errno;
        return result == 1 ? Step::done : classify(result, savedErrno, error);
    }
    for (;;) {
        ssize_t sent = ::send(socket_.native_handle(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            count = static_cast<std::size_t>(sent);
            return Step::done;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Step::wantWrite;
        error = systemError(errno);
        return Step::failed;
    }
}

void StreamTransport::read(std::size_t minimum, std::size_t maximum, ReadCompletion completion) {
    maximum = std::max<std::size_t>(1, maximum);
    auto operation = std::make_shared<ReadOperation>();
    // Forces 1 ≤ minimum ≤ maximum, which continueRead relies on to have room left in every round.
    // A minimum of 8 with a maximum of 4 becomes 4; two zeros both become 1.
    operation->minimum = std::clamp<std::size_t>(minimum, 1, maximum);
    operation->maximum = maximum;
    operation->completion = std::move(completion);
    if (!ssl_ || established_) {
        // Tried at once: what a peer sends right after the handshake (a request), or while the
        // last answer was taken, is mostly there already, and a wait for readiness would cost
        // a trip through the reactor. Completions never run inside the call that started them:
        // a caller that issues the next operation from a completion must not recurse.
        asio::post(queue_,
                   [self = shared_from_this(), operation] { self->continueRead(operation); });
        return;
    }
    waitFor(Socket::wait_read, [self = shared_from_this(), operation](std::error_code error) {
        if (self->closing_) error = asio::error::operation_aborted;
        if (error) {
            operation->completion(error, {});
            return;
        }
        self->continueRead(operation);
    });
}

// Reads until minimum is reached, then delivers whatever has arrived. With a minimum of 10 and a
// maximum of 100, a first 4 bytes leave room for 96 and the loop goes on; 30 more end it with 34.
// The bytes stay in the operation across waits, so a resumed call continues behind them.
void StreamTransport::continueRead(std::shared_ptr<ReadOperation> operation) {
    if (closing_) {
        operation->completion(asio::error::operation_aborted, {});
        return;
    }
    for (;;) {
        std::size_t filled = operation->data.size();
        std::size_t room = operation->maximum - filled;
        std::size_t count = 0;
        std::error_code error;
        Step step;
        if (room <= kStackReadBytes) {
            // Most reads are short (a request line, a close_notify): they land on the stack and
            // only what arrived is kept, instead of allocating and zeroing the whole maximum.
            std::array<std::uint8_t, kStackReadBytes> scratch;
            step = readOnce(scratch.data(), room, count, error);
            if (step == Step::done) {
                operation->data.insert(operation->data.end(), scratch.data(),
                                       scratch.data() + count);
            }
        } else {
            operation->data.resize(operation->maximum);
            step = readOnce(operation->data.data() + filled, room, count, error);
            // Cuts the buffer back to real data, also when nothing was read. With 100 bytes held
            // and a maximum of 40000, room is 39900; if 5000 arrive the size becomes 5100,
            // otherwise 100 again.
            operation->data.resize(filled + (step == Step::done ? count : 0));
        }
        if (step == Step::done) {
            if (operation->data.size() < operation->minimum) continue;
            operation->completion({}, std::move(operation->data));
            return;
        }
        if (step == Step::failed) {
            operation->completion(error, std::move(operation->data));
            return;
        }
        // Nothing there yet: an idle connection keeps no receive buffer while it waits.
        if (operation->data.empty()) std::vector<std::uint8_t>().swap(operation->data);
        // The direction comes from the step, not from the operation: a TLS read can need the
        // socket to become writable.
        waitFor(step == Step::wantRead ? Socket::wait_read : Socket::wait_write,
                [self = shared_from_this(), operation](std::error_code error) {
                    if (self->closing_) error = asio::error::operation_aborted;
                    if (error) {
                        operation->completion(error, std::move(operation->data));
                        return;
                    }
                    self->continueRead(operation);
                });
        return;
    }
}

void StreamTransport::write(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                            Completion completion) {
    auto operation = std::make_shared<WriteOperation>();
    operation->bytes = std::move(bytes);
    operation->completion = std::move(completion);
    asio::post(queue_, [self = shared_from_this(), operation] { self->continueWrite(operation); });
}

// Sends from offset written until nothing is left. If 6000 of 10000 bytes go out, the next attempt
// offers the 4000 from offset 6000. A wait leaves written unchanged, so the retry offers the same
// bytes again, as OpenSSL demands for an unfinished TLS write.
void StreamTransport::continueWrite(std::shared_ptr<WriteOperation> operation) {
    if (closing_) {
        operation->completion(asio::error::operation_aborted);
        return;
    }
    const auto& bytes = *operation->bytes;
    while (operation->written < bytes.size()) {
        std::size_t count = 0;
        std::error_code error;
        auto step = writeOnce(bytes.data() + operation->written, bytes.size() - operation->written,
                              count, error);
        if (step == Step::done) {
            operation->written += count;
            continue;
        }
        if (step == Step::failed) {
            operation->completion(error);
            return;
        }
        waitFor(step == Step::wantRead ? Socket::wait_read : Socket::wait_write,
                [self = shared_from_this(), operation](std::error_code error) {
                    if (self->closing_) error = asio::error::operation_aborted;
                    if (error) {
                        operation->completion(error);
                        return;
                    }
                    self->continueWrite(operation);
                });
        return;
    }
    operation->completion({});
}

void StreamTransport::closeGracefully(std::chrono::milliseconds linger,
                                      std::function<void()> onClosed) {
    if (!socket_.is_open()) {
        if (onClosed) onClosed();
        return;
    }
    if (onClosed) onClosed_.push_back(std::move(onClosed));
    // A repeated call adds its callback but does not restart the linger timer.
    if (closing_) return;
    closing_ = true;
    std::error_code ignored;
    socket_.cancel(ignored);
    if (ssl_ && established_) {
        // One attempt: close_notify goes out if the socket can take it; the peer is not waited
        // for here, its answer is drained below like any other byte.
        ERR_clear_error();
        // OpenSSL treats a shutdown during the handshake as an error, hence the check of
        // established_; the result is ignored, as the socket closes either way.
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    // Mostly the peer has closed already (it sent its close_notify first): then the socket
    // closes here, its FIN going out with the close, and no linger timer is armed only to be
    // cancelled. Otherwise the FIN goes out now and the peer's last bytes are awaited.
    if (drainAvailable()) return;
    socket_.shutdown(Socket::shutdown_send, ignored);
    lingerTimer_ = std::make_unique<asio::steady_timer>(socket_.get_executor());
    lingerTimer_->expires_after(linger);
    lingerTimer_->async_wait(
        asio::bind_executor(queue_, [self = shared_from_this()](std::error_code error) {
            // A cancelled timer arrives with an error and does nothing. If it expired just as the
            // drain closed the socket, a second close finds onClosed_ empty and runs no callback
            // twice.
            if (!error) self->close();
        }));
    drainUntilClosed();
}

// Works on the raw socket beneath OpenSSL, so encrypted records are dropped undecoded and the
// peer's close_notify counts as ordinary bytes. False means the peer may still send; true means
// close has already run, callbacks included.
bool StreamTransport::drainAvailable() {
    for (;;) {
        std::uint8_t scratch[2048];
        ssize_t received = ::recv(socket_.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (received > 0) continue;
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        close();  // the peer has closed too, or the connection is gone
        return true;
    }
}

void StreamTransport::drainUntilClosed() {
    socket_.async_wait(
        Socket::wait_read,
        asio::bind_executor(queue_, [self = shared_from_this()](std::error_code error) {
            // The timer or a direct close may have closed the socket while this handler was
            // queued; the callbacks have then run and no new wait may start.
            if (!self->socket_.is_open()) return;
            if (error) {
                self->close();
                return;
            }
            if (!self->drainAvailable()) self->drainUntilClosed();
        }));
}

void StreamTransport::close() {
    // Also needed when close is called directly: handlers still in the queue then report
    // operation_aborted instead of using the closed socket.
    closing_ = true;
    std::error_code ignored;
    // Lets the timer's handler finish early, which otherwise would hold the transport until the
    // linger time is over.
    if (lingerTimer_) lingerTimer_->cancel();
    socket_.close(ignored);
    // The list is emptied before the first callback runs, so one that calls close or
    // closeGracefully again neither repeats callbacks nor changes the list being walked.
    for (auto& onClosed : std::exchange(onClosed_, {})) onClosed();
}

}  // namespace korvel::platform
