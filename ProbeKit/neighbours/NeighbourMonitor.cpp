// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/neighbours/NeighbourMonitor.h"

#include "ProbeKit/neighbours/NetlinkSocket.h"
#include "platform/runtime/Task.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace korvel {
namespace {

// A sweep can change thousands of entries within seconds; the watch drains whenever the socket
// is readable, the buffer only absorbs bursts.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr std::size_t kDatagramBytes = 64 * 1024;

using NeighbourMessages::CompleteNeighbour;

}  // namespace

// The socket and what it announced. The readiness wait runs on `strand`; entries() drains from
// any thread, so the records and the receive buffer are under `mutex`.
struct NeighbourMonitor::Watch {
    Watch(NetlinkSocket socket, platform::Strand strand, int watchedCopy)
        : socket(std::move(socket)),
          strand(std::move(strand)),
          readiness(this->strand, watchedCopy),
          buffer(kDatagramBytes) {}

    // Receives and records every queued notification; the caller holds `mutex`. False when the
    // socket failed for good.
    bool drainLocked() {
        for (;;) {
            auto received = socket.receive(buffer, MSG_DONTWAIT);
            if (received.error == ENOBUFS) {
                lost = true;
                continue;
            }
            if (received.error == EAGAIN) return true;
            if (received.error != 0) return false;
            auto batch = NeighbourMessages::walk(std::span(buffer.data(), received.size));
            for (const auto& neighbour : batch.neighbours) {
                auto entry = NeighbourMessages::complete(neighbour);
                if (!entry) continue;
                auto key = std::make_pair(entry->address.rawValue, entry->interfaceIndex);
                if (auto found = positions.find(key); found != positions.end()) {
                    records[found->second] = *entry;
                } else {
                    positions.emplace(key, records.size());
                    records.push_back(*entry);
                }
            }
        }
    }

    NetlinkSocket socket;
    platform::Strand strand;
    // A duplicate of the socket's descriptor, so that Asio owns (and closes) a descriptor of its
    // own while the netlink socket keeps its one.
    asio::posix::stream_descriptor readiness;
    std::mutex mutex;
    std::vector<std::uint8_t> buffer;
    std::vector<CompleteNeighbour> records;
    std::map<std::pair<std::uint32_t, std::int32_t>, std::size_t> positions;
    std::atomic<bool> lost{false};
};

std::unique_ptr<NeighbourMonitor> NeighbourMonitor::start(platform::Runtime& runtime) {
    auto socket = NetlinkSocket::open();
    if (!socket || !socket->subscribe(RTNLGRP_NEIGH)) return nullptr;
    socket->setReceiveBuffer(kReceiveBufferBytes);
    int copy = ::fcntl(socket->fd(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    auto state = std::make_shared<Watch>(std::move(*socket), asio::make_strand(runtime.io()), copy);
    platform::spawnTask(state->strand, [state](platform::TaskHandle) { return watchLoop(state); });
    return std::unique_ptr<NeighbourMonitor>(new NeighbourMonitor(std::move(state)));
}

NeighbourMonitor::~NeighbourMonitor() {
    // The wait ends with operation_aborted, and the watch with it.
    asio::post(watch_->strand, [watch = watch_] { watch->readiness.cancel(); });
}

std::vector<CompleteNeighbour> NeighbourMonitor::entries() {
    std::lock_guard lock(watch_->mutex);
    watch_->drainLocked();
    return watch_->records;
}

bool NeighbourMonitor::lostNotifications() const {
    return watch_->lost;
}

asio::awaitable<void> NeighbourMonitor::watchLoop(std::shared_ptr<Watch> watch) {
    for (;;) {
        std::error_code error;
        co_await watch->readiness.async_wait(asio::posix::stream_descriptor::wait_read,
                                             asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
        // Readable, or a pending error (ENOBUFS after an overflow) that the drain consumes.
        std::lock_guard lock(watch->mutex);
        if (!watch->drainLocked()) co_return;
    }
}

}  // namespace korvel
