// SPDX-License-Identifier: Apache-2.0
#include "platform/net/SocketBIO.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

namespace korvel::platform {

namespace {

// Lets OpenSSL read and write a socket through a custom BIO. newSocketBIO has OpenSSL allocate the
// BIO, whose create hook attaches an empty SocketState, and then fills in the descriptor. The read
// and write hooks restart after EINTR and report a socket that is not ready through the BIO's
// retry flags, leaving errno for the caller. Destroying the BIO frees the state and leaves the
// descriptor open.
struct SocketState {
    int descriptor = -1;
    bool endOfStream = false;  // OpenSSL asks (BIO_CTRL_EOF) to tell a truncation from an error
};

SocketState& stateOf(BIO* bio) {
    return *static_cast<SocketState*>(BIO_get_data(bio));
}

int writeBytes(BIO* bio, const char* data, size_t length, size_t* written) {
    // A retry flag left from an earlier call would make a hard error look like a socket that is
    // merely not ready.
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t sent = ::send(stateOf(bio).descriptor, data, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            *written = static_cast<size_t>(sent);
            return 1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return 0;
    }
}

int readBytes(BIO* bio, char* data, size_t length, size_t* read) {
    BIO_clear_retry_flags(bio);
    auto& state = stateOf(bio);
    for (;;) {
        ssize_t received = ::recv(state.descriptor, data, length, 0);
        if (received > 0) {
            *read = static_cast<size_t>(received);
            return 1;
        }
        if (received == 0) {
            // No retry flag is set here, so the 0 returned would look like a failure; OpenSSL
            // learns from this field that the stream ended.
            state.endOfStream = true;
            *read = 0;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return 0;
    }
}

long control(BIO* bio, int command, long, void*) {
    switch (command) {
        // OpenSSL flushes the BIO during the handshake, and a 0 here would count as a failed
        // flush.
        case BIO_CTRL_FLUSH:
            return 1;  // nothing is buffered here
        case BIO_CTRL_EOF:
            return stateOf(bio).endOfStream ? 1 : 0;
        default:
            return 0;
    }
}

int create(BIO* bio) {
    BIO_set_data(bio, new SocketState);
    // OpenSSL refuses to read or write through a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
}

int destroy(BIO* bio) {
    delete static_cast<SocketState*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

// Made once and never changed afterwards; OpenSSL only reads it.
const BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(
            BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "korvel socket");
        if (!m) return m;
        BIO_meth_set_write_ex(m, writeBytes);
        BIO_meth_set_read_ex(m, readBytes);
        BIO_meth_set_ctrl(m, control);
        BIO_meth_set_create(m, create);
        BIO_meth_set_destroy(m, destroy);
        return m;
    }();
    return method;
}

}  // namespace

BIO* newSocketBIO(int descriptor) {
    const BIO_METHOD* method = socketMethod();
    if (!method) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio) stateOf(bio).descriptor = descriptor;
    return bio;
}

}  // namespace korvel::platform
