// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "support/Processes.h"
#include "support/Subprocess.h"
#include "support/labs/NeighbourTableLimits.h"

#include <string>
#include <utility>
#include <vector>

namespace korvel::test {

// Test hosts in network namespaces of their own, joined by veth pairs. Every namespace, the
// processes inside it and its /etc/netns/<name> folder are removed when the lab is destroyed.
// Names carry the test process's pid, so parallel tests never clash, and namespaces left behind
// by a crashed test process are removed by the next lab. While a lab exists, the machine-wide
// neighbour table has the package's room (NeighbourTableLimits). Requires root.
class NetLab {
  public:
    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // A new namespace with loopback up; `role` is a readable part of its name.
    std::string addHost(const std::string& role);

    // A veth pair between two hosts, created directly inside them (no name in the root
    // namespace). Addresses in CIDR form; IPv6 ones get `nodad`. mtu 0 keeps the default.
    void link(const std::string& hostA, const std::string& ifA,
              const std::vector<std::string>& addressesA, const std::string& hostB,
              const std::string& ifB, const std::vector<std::string>& addressesB, int mtuA = 0,
              int mtuB = 0);

    // Runs `ip -n <host> <args…>` (for routes, neighbours, links) and fails on error.
    void ip(const std::string& host, const std::vector<std::string>& args);
    // Runs many `ip` commands ("address add …", one per entry) in one process, through
    // `ip -n <host> -batch`, and fails on the first error.
    void ipBatch(const std::string& host, const std::vector<std::string>& commands);
    // Runs a program inside the host and returns its result.
    ProgramResult exec(const std::string& host, const std::vector<std::string>& argv);
    void sysctl(const std::string& host, const std::string& key, const std::string& value);
    // Several settings in one call, in order.
    void sysctls(const std::string& host,
                 const std::vector<std::pair<std::string, std::string>>& settings);
    // Lets every group open ping sockets in that namespace.
    void allowPingSockets(const std::string& host);
    // Writes /etc/netns/<host>/hosts, which `ip netns exec` mounts over /etc/hosts.
    void setHosts(const std::string& host, const std::string& text);

    const std::vector<std::string>& hosts() const { return namespaces_; }

  private:
    NeighbourTableLimits neighbourLimits_;
    std::string prefix_;
    std::vector<std::string> namespaces_;
};

// The routed lab used by trace and probe tests:
//   client 198.18.1.2/24, 2001:2:0:1::2/64  (interface "eth0")
//   router 198.18.1.1/24, 2001:2:0:1::1/64 ("lan") and 198.18.2.1/24, 2001:2:0:2::1/64 ("wan")
//   target 198.18.2.2/24, 2001:2:0:2::2/64  (interface "eth0")
// The client and the target route 198.18.0.0/15 and 2001:2::/48 through the router, nothing else.
// The router forwards, answers 198.18.3.0/24 with "unreachable" and 198.18.4.0/24 with
// "prohibit", and does not rate-limit its ICMP errors, not even in bursts. Ping sockets are
// allowed everywhere. Errors of the unreachable and prohibit routes remain limited per sender
// (5 at once, then about 4 a second) by net.ipv4.route.error_cost/error_burst, which exist only
// in the root namespace and are left alone.
struct RoutedLab {
    explicit RoutedLab(int routerWanMtu = 1500);

    NetLab lab;
    std::string client, router, target;

    static constexpr const char* clientV4 = "198.18.1.2";
    static constexpr const char* routerLanV4 = "198.18.1.1";
    static constexpr const char* routerWanV4 = "198.18.2.1";
    static constexpr const char* targetV4 = "198.18.2.2";
    static constexpr const char* clientV6 = "2001:2:0:1::2";
    static constexpr const char* routerLanV6 = "2001:2:0:1::1";
    static constexpr const char* routerWanV6 = "2001:2:0:2::1";
    static constexpr const char* targetV6 = "2001:2:0:2::2";
    static constexpr const char* silentV4 = "198.18.2.99";  // on the target's link, nobody answers
    static constexpr const char* unreachableV4 = "198.18.3.1";
    static constexpr const char* prohibitedV4 = "198.18.4.1";
};

// Runs one test of the running test binary inside a namespace, by re-executing the binary
// under `ip netns exec` (so the whole process, its sockets and its children live there and
// /etc/netns/<host>/hosts is mounted). The inner test is normally a DISABLED_ one that the
// outer test names; it can tell it runs inside by insideLab(). `env` is added for the child.
// `launcher`, when given, is a command that starts the binary (for instance `setpriv` with
// fewer capabilities).
ProgramResult runTestInNamespace(const std::string& host, const std::string& testName,
                                 const std::vector<std::pair<std::string, std::string>>& env = {},
                                 const std::vector<std::string>& launcher = {});

// True in a test started by runTestInNamespace.
bool insideLab();

}  // namespace korvel::test
