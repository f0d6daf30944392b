// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

class Subprocess;

// A private avahi-daemon for tests, on a private D-Bus bus, that sees only loopback.
//
// Each instance has its own network namespace (only `lo` up, plus "kvl0" once linked to
// another instance) and its own temporary directory with the configuration files and the
// logs. The daemon runs in that namespace with a private tmpfs on /run, so the fixed
// /run/avahi-daemon paths never clash: tests in parallel processes, and two instances in one
// test, each get their own daemon and their own link. The bus is reached by its socket path,
// which works from any namespace.
//
// The instance made with Bus::system becomes the system bus of the test process and of the
// children it starts (DBUS_SYSTEM_BUS_ADDRESS), so that every Avahi client talks to it.
// libdbus reads that variable only once per process, so this bus always has the same path in
// one process (one such instance at a time); successive tests in one process still work.
//
// Needs root (namespaces, mounts, the mDNS port): check unavailableReason() first. Every
// process and namespace is gone after destruction; the children also die with the test
// process if it crashes.
class AvahiDaemon {
  public:
    enum class Bus {
        system,    // the test process's system bus
        separate,  // a bus of its own, for a second daemon (a peer on a link)
    };

    // Why no daemon can run here (not root, a program missing); nothing when one can.
    static std::optional<std::string> unavailableReason();

    // Starts the bus and the daemon and waits until the daemon has started up. Throws
    // std::runtime_error, with the logs, when either does not come up.
    explicit AvahiDaemon(Bus bus = Bus::system);
    ~AvahiDaemon();
    AvahiDaemon(const AvahiDaemon&) = delete;
    AvahiDaemon& operator=(const AvahiDaemon&) = delete;

    // The bus address, as DBUS_SYSTEM_BUS_ADDRESS for this daemon's clients: the socket path,
    // without the bus's GUID, so that it stays valid across restarts of the bus.
    std::string busAddress() const;

    // The daemon and the bus can each go away and come back; the daemon needs the bus to start.
    void stopAvahi();
    void startAvahi();
    void stopBus();
    void startBus();

    // Puts this daemon and `other` on one link: a veth pair "kvl0" between the two namespaces,
    // 198.18.20.1/24 here and 198.18.20.2/24 there.
    void linkWith(AvahiDaemon& other);

    // One resolved line of `avahi-browse -rtp`.
    struct BrowseResult {
        std::string interfaceName;
        std::string protocol;  // "IPv4" or "IPv6"
        std::string name;      // unescaped
        std::string type;
        std::string domain;
        std::string host;
        std::string address;
        std::uint16_t port = 0;
        bool operator==(const BrowseResult&) const = default;
    };
    // Runs `avahi-browse -rtp <type>` on this daemon's bus and returns its resolved results.
    std::vector<BrowseResult> browse(const std::string& type) const;

    // A service published by `avahi-publish -s` on this daemon's bus, until destroyed.
    class Publication;
    // Returns once avahi-publish says the service is established (under `name`, or under the
    // name it reports, see Publication::name).
    std::unique_ptr<Publication> publish(const std::string& name, const std::string& type,
                                         std::uint16_t port) const;

    // Parses the output of `avahi-browse -p`; lines other than resolved ones are skipped.
    static std::vector<BrowseResult> parseBrowseOutput(const std::string& output);

  private:
    class Directory;
    class Namespace;

    std::vector<std::string> childEnvironment() const;
    void releaseSystemBus();
    std::filesystem::path file(const char* name) const;

    // Declared in the order of setting up; torn down in reverse.
    std::unique_ptr<Directory> dir_;
    std::filesystem::path busSocket_;
    std::string hostName_;
    std::unique_ptr<Namespace> namespace_;
    std::unique_ptr<Subprocess> bus_;
    std::unique_ptr<Subprocess> avahi_;
    bool isSystemBus_ = false;
    std::optional<std::string> savedBusVariable_;
};

class AvahiDaemon::Publication {
  public:
    ~Publication();
    const std::string& name() const { return name_; }

  private:
    friend class AvahiDaemon;
    Publication(std::unique_ptr<Subprocess> process, std::string name);
    std::unique_ptr<Subprocess> process_;
    std::string name_;
};

}  // namespace korvel::test
