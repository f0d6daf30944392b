// SPDX-License-Identifier: Apache-2.0
#include "support/labs/NetLab.h"

#include "support/TempDir.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvel::test {
namespace {

// Builds throwaway networks out of kernel namespaces by running the ip and sysctl programs, and
// tears them down again. A lab derives a name prefix from its pid and a counter, clears what dead
// processes left, and records each namespace addHost creates for its destructor to remove. The
// other methods take the full name addHost returned, so a host must be added before it is linked
// or configured. Setup steps use runProgramOrThrow, while exec and cleanup use runProgram.
// RoutedLab wires three hosts this way, and runTestInNamespace re-executes the test binary in a
// host.
constexpr const char* kNamePrefix = "klab";

std::vector<std::string> listNamespaces() {
    std::vector<std::string> names;
    // With an error code, a missing /run/netns gives an empty list instead of an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

void removeNamespace(const std::string& name) {
    // Processes left inside would keep the namespace alive after `ip netns del`.
    auto pids = runProgram({"ip", "netns", "pids", name});
    std::istringstream in(pids.output);
    // Extraction stops at the first text that is not a number, so output without pids kills
    // nothing.
    for (pid_t pid; in >> pid;) kill(pid, SIGKILL);
    runProgram({"ip", "netns", "del", name});
    std::error_code error;
    // Only hosts given a hosts file have this folder; a missing one is no error.
    std::filesystem::remove_all("/etc/netns/" + name, error);
}

// Namespaces named klab<pid>-… whose process is gone were left by a crashed test.
void removeStaleNamespaces() {
    for (const auto& name : listNamespaces()) {
        if (name.rfind(kNamePrefix, 0) != 0) continue;
        auto dash = name.find('-');
        if (dash == std::string::npos) continue;
        // The 4 is the length of kNamePrefix and must change with it: in "klab4711-0-rt" the dash
        // is at 8, so substr(4, 4) gives "4711".
        pid_t pid = std::atoi(name.substr(4, dash - 4).c_str());
        // Signal 0 only probes. A process of another user fails with EPERM and still counts as
        // alive; pid 0, from a name without digits, would address our own process group.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) removeNamespace(name);
    }
}

}  // namespace

NetLab::NetLab() {
    static std::atomic<int> counter{0};
    prefix_ =
        std::string(kNamePrefix) + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-";
    removeStaleNamespaces();
}

NetLab::~NetLab() {
    // The neighbour limits are a member, so they are put back after this loop, once the namespaces
    // are removed.
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) removeNamespace(*it);
}

std::string NetLab::addHost(const std::string& role) {
    std::string name = prefix_ + role;
    runProgramOrThrow({"ip", "netns", "add", name});
    // Recorded before the settings below, which may throw, so that a half-configured host is still
    // removed.
    namespaces_.push_back(name);
    ip(name, {"link", "set", "lo", "up"});
    sysctl(name, "net.ipv6.conf.all.accept_dad", "0");
    // Interfaces created later take their setting from "default", so both keys are needed.
    sysctl(name, "net.ipv6.conf.default.accept_dad", "0");
    return name;
}

void NetLab::link(const std::string& hostA, const std::string& ifA,
                  const std::vector<std::string>& addressesA, const std::string& hostB,
                  const std::string& ifB, const std::vector<std::string>& addressesB, int mtuA,
                  int mtuB) {
    ip(hostA, {"link", "add", ifA, "type", "veth", "peer", "name", ifB, "netns", hostB});
    auto configure = [this](const std::string& host, const std::string& ifName,
                            const std::vector<std::string>& addresses, int mtu) {
        if (mtu > 0) ip(host, {"link", "set", ifName, "mtu", std::to_string(mtu)});
        for (const auto& address : addresses) {
            std::vector<std::string> args = {"addr", "add", address, "dev", ifName};
            // Only IPv6 addresses contain a colon.
            if (address.find(':') != std::string::npos) args.push_back("nodad");
            ip(host, args);
        }
        ip(host, {"link", "set", ifName, "up"});
    };
    configure(hostA, ifA, addressesA, mtuA);
    // A veth end has carrier only when both ends are up, so the link works from here on.
    configure(hostB, ifB, addressesB, mtuB);
}

void NetLab::ip(const std::string& host, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip", "-n", host};
    argv.insert(argv.end(), args.begin(), args.end());
    runProgramOrThrow(argv);
}

void NetLab::ipBatch(const std::string& host, const std::vector<std::string>& commands) {
    if (commands.empty()) return;
    TempDir directory;
    auto path = (directory.path() / "commands").string();
    {
        // The inner scope closes the file, so ip reads complete contents; the directory lives
        // until the function returns.
        std::ofstream file(path);
        for (const auto& command : commands) file << command << '\n';
    }
    runProgramOrThrow({"ip", "-n", host, "-batch", path});
}

ProgramResult NetLab::exec(const std::string& host, const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"ip", "netns", "exec", host};
    full.insert(full.end(), argv.begin(), argv.end());
    return runProgram(full);
}

void NetLab::sysctl(const std::string& host, const std::string& key, const std::string& value) {
    // Key and value form one argument, which keeps values with spaces whole, such as "0
    // 2147483647".
    runProgramOrThrow({"ip", "netns", "exec", host, "sysctl", "-q", "-w", key + "=" + value});
}

void NetLab::sysctls(const std::string& host,
                     const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<std::string> argv = {"ip", "netns", "exec", host, "sysctl", "-q", "-w"};
    for (const auto& [key, value] : settings) argv.push_back(key + "=" + value);
    runProgramOrThrow(argv);
}

void NetLab::allowPingSockets(const std::string& host) {
    sysctl(host, "net.ipv4.ping_group_range", "0 2147483647");
}

void NetLab::setHosts(const std::string& host, const std::string& text) {
    std::filesystem::create_directories("/etc/netns/" + host);
    std::ofstream("/etc/netns/" + host + "/hosts") << text;
}

RoutedLab::RoutedLab(int routerWanMtu) {
    client = lab.addHost("cl");
    router = lab.addHost("rt");
    target = lab.addHost("tg");
    lab.link(client, "eth0", {"198.18.1.2/24", "2001:2:0:1::2/64"}, router, "lan",
             {"198.18.1.1/24", "2001:2:0:1::1/64"});
    // Both ends of this link get the MTU, while the client's link keeps its default. With 1400, a
    // 1500-byte packet from the client first meets the smaller limit at the router.
    lab.link(router, "wan", {"198.18.2.1/24", "2001:2:0:2::1/64"}, target, "eth0",
             {"198.18.2.2/24", "2001:2:0:2::2/64"}, routerWanMtu, routerWanMtu);
    lab.sysctl(router, "net.ipv4.ip_forward", "1");
    lab.sysctl(router, "net.ipv6.conf.all.forwarding", "1");
    for (const auto& host : {router, target, client}) {
        lab.sysctl(host, "net.ipv4.icmp_ratelimit", "0");
        lab.sysctl(host, "net.ipv6.icmp.ratelimit", "0");
        // The per-namespace limit of all ICMP messages (50 in a burst, then 1000/s) applies to
        // the types in the rate mask; an empty mask lifts it for bursts of errors too.
        lab.sysctl(host, "net.ipv4.icmp_ratemask", "0");
        lab.sysctl(host, "net.ipv6.icmp.ratemask", "");
        lab.allowPingSockets(host);
    }
    lab.ip(client, {"route", "add", "198.18.0.0/15", "via", routerLanV4});
    lab.ip(client, {"-6", "route", "add", "2001:2::/48", "via", routerLanV6});
    lab.ip(target, {"route", "add", "198.18.0.0/15", "via", routerWanV4});
    lab.ip(target, {"-6", "route", "add", "2001:2::/48", "via", routerWanV6});
    lab.ip(router, {"route", "add", "unreachable", "198.18.3.0/24"});
    lab.ip(router, {"route", "add", "prohibit", "198.18.4.0/24"});
}

ProgramResult runTestInNamespace(const std::string& host, const std::string& testName,
                                 const std::vector<std::pair<std::string, std::string>>& env,
                                 const std::vector<std::string>& launcher) {
    // Resolved before the launch, because /proc/self/exe inside the child would name ip, env or
    // the launcher.
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv = {"ip", "netns", "exec", host, "env", "KORVEL_LAB_INNER=1"};
    for (const auto& [key, value] : env) argv.push_back(key + "=" + value);
    // The launcher stands after env's assignments, so it and the test binary both see the
    // variables.
    argv.insert(argv.end(), launcher.begin(), launcher.end());
    argv.push_back(self);
    // GoogleTest skips DISABLED_ tests without this flag, even when the filter names them.
    argv.push_back("--gtest_also_run_disabled_tests");
    argv.push_back("--gtest_filter=" + testName);
    return runProgram(argv);
}

bool insideLab() {
    const char* value = std::getenv("KORVEL_LAB_INNER");
    return value && std::string(value) == "1";
}

}  // namespace korvel::test
