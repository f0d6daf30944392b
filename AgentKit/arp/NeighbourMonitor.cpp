#include "AgentKit/arp/NeighbourMonitor.h"

#include "AgentKit/arp/ARPTable.h"
#include "ProbeKit/neighbours/NeighbourMessages.h"

#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvel {
namespace {

// A sweep can change thousands of entries within seconds; the reader drains continuously, the
// buffer only absorbs bursts.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr std::size_t kDatagramBytes = 64 * 1024;

}  // namespace

std::unique_ptr<NeighbourMonitor> NeighbourMonitor::start() {
    auto socket = NetlinkSocket::open();
    if (!socket || !socket->subscribe(RTNLGRP_NEIGH)) return nullptr;
    socket->setReceiveBuffer(kReceiveBufferBytes);
    int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent < 0) return nullptr;
    return std::unique_ptr<NeighbourMonitor>(new NeighbourMonitor(std::move(*socket), stopEvent));
}

NeighbourMonitor::NeighbourMonitor(NetlinkSocket socket, int stopEvent)
    : socket_(std::move(socket)), stopEvent_(stopEvent), buffer_(kDatagramBytes) {
    try {
        reader_ = std::thread([this] { readLoop(); });
    } catch (...) {
        ::close(stopEvent_);
        throw;
    }
}

NeighbourMonitor::~NeighbourMonitor() {
    // An eventfd counter this far from overflow always takes the write.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stopEvent_, &one, sizeof one);
    reader_.join();
    ::close(stopEvent_);
}

std::vector<ARPRecord> NeighbourMonitor::entries() {
    std::lock_guard lock(mutex_);
    drainLocked();
    return records_;
}

void NeighbourMonitor::readLoop() {
    for (;;) {
        pollfd fds[] = {{socket_.fd(), POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) return;
        // Readable, or a pending error (ENOBUFS after an overflow) that the drain consumes.
        std::lock_guard lock(mutex_);
        if (!drainLocked()) return;
    }
}

bool NeighbourMonitor::drainLocked() {
    for (;;) {
        auto received = socket_.receive(buffer_, MSG_DONTWAIT);
        if (received.error == ENOBUFS) {
            lost_ = true;
            continue;
        }
        if (received.error == EAGAIN) return true;
        if (received.error != 0) return false;
        auto batch = NeighbourMessages::walk(std::span(buffer_.data(), received.size));
        for (const auto& neighbour : batch.neighbours) {
            auto complete = NeighbourMessages::complete(neighbour);
            if (!complete) continue;
            auto key = std::make_pair(complete->address.rawValue, complete->interfaceIndex);
            auto record = ARPTable::record(*complete);
            if (auto found = positions_.find(key); found != positions_.end()) {
                records_[found->second] = std::move(record);
            } else {
                positions_.emplace(key, records_.size());
                records_.push_back(std::move(record));
            }
        }
    }
}

}  // namespace korvel
