// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <openssl/bio.h>

namespace korvel::platform {

// An OpenSSL BIO over a non-blocking stream socket that it does not own. Unlike OpenSSL's own
// socket BIO it sends with MSG_NOSIGNAL, so a peer that has gone away yields EPIPE, never a
// SIGPIPE that would end the process. Null when OpenSSL cannot allocate it.
BIO* newSocketBIO(int descriptor);

}  // namespace korvel::platform
