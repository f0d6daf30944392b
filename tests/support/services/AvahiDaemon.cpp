// SPDX-License-Identifier: Apache-2.0
#include "support/services/AvahiDaemon.h"

#include "support/FileDescriptor.h"
#include "support/Subprocess.h"
#include "support/Wait.h"
#include "support/services/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace korvel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a private message bus and an avahi-daemon on it, and drives them with Avahi's command line
// clients. Construction clears leftovers, makes a directory and a network namespace, writes both
// configurations, then starts the bus before the daemon that connects to it. Only the daemon
// enters the namespace; browse and publish run outside and reach it through the bus address that
// childEnvironment puts into each child's environment. Daemon and publisher logs are files in the
// directory, polled for readiness and quoted in errors. A system-bus instance also changes this
// process's own environment, so one at a time may exist.
constexpr auto kStartDeadline = 30s;
constexpr const char* kBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";
// Both ends of the pair made by linkWith carry this name, each in its own namespace, and
// avahiConfig allows it before it exists.
constexpr const char* kLinkInterface = "kvl0";

// Whether an instance with Bus::system exists in this process.
std::atomic<bool> systemBusTaken{false};

// Every namespace, directory and socket of this fixture starts with "korvel-avahi-<pid>", so
// that leftovers of a test process that crashed can be told apart from those of live ones.
constexpr std::string_view kPrefix = "korvel-avahi-";

std::string ownPrefix() {
    return std::string(kPrefix) + std::to_string(getpid());
}

bool isLeftOver(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0) return false;
    // atoi stops at the dash after the pid, so "korvel-avahi-4711-2" gives 4711.
    pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + kPrefix.size()));
    // Only ESRCH proves the process gone; EPERM means it lives under another user. The test for a
    // positive pid keeps kill from addressing a process group.
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

std::string readFile(const fs::path& path) {
    // A file that cannot be opened reads as empty text, which the polling callers treat as "not
    // ready yet".
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

FileDescriptor openForWriting(const fs::path& path) {
    // Truncating matters on a restart: startAvahi searches its log for the startup line, and one
    // from the previous run would report readiness too early.
    FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) throw std::system_error(errno, std::generic_category(), path.string());
    return fd;
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Avahi escapes a label's special characters as \DDD (decimal) or \<character>.
std::string unescapeLabel(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
        } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            // The three digits are decimal: "My\032Printer" becomes "My Printer", as 32 is a
            // space. Advancing by 3, plus the loop's own step, passes the whole escape.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            // Steps over the backslash and takes the next character literally, so "a\.b" becomes
            // "a.b".
            out += text[++i];
        }
    }
    return out;
}

// Loopback and the link interface only; nothing published beyond what the tests publish.
std::string avahiConfig(const std::string& hostName) {
    std::string config = R"([server]
host-name=HOST
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo,LINK
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";
    // The search is case-sensitive, so it finds the placeholder and not the "host-name" key before
    // it.
    config.replace(config.find("HOST"), 4, hostName);
    return config.replace(config.find("LINK"), 4, kLinkInterface);
}

// Removes what test processes that died without cleaning up left behind.
void removeLeftovers() {
    // Cleanup is best effort: a directory that cannot be listed gives an empty loop, and a failed
    // removal does not stop the new fixture.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/run/netns", ignored)) {
        std::string name = entry.path().filename().string();
        if (isLeftOver(name)) {
            runProgram({"ip", "netns", "delete", name});
        }
    }
    // Covers the fixture's directories as well as system-bus sockets, which lie directly in the
    // temporary directory.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ignored)) {
        if (isLeftOver(entry.path().filename().string())) fs::remove_all(entry.path(), ignored);
    }
}

}  // namespace

// A temporary directory, removed with everything in it.
class AvahiDaemon::Directory {
  public:
    Directory() {
        std::string pattern = (fs::temp_directory_path() / (ownPrefix() + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        // mkdtemp replaces the X characters in place, so the pattern holds the real path only
        // after the call.
        path_ = pattern;
    }
    ~Directory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A named network namespace with loopback up, deleted when dropped.
class AvahiDaemon::Namespace {
  public:
    Namespace() {
        static std::atomic<int> counter{0};
        name_ = ownPrefix() + "-" + std::to_string(++counter);
        // Outside the try block, because a failed add leaves no namespace of ours to delete.
        runProgramOrThrow({"ip", "netns", "add", name_});
        try {
            runProgramOrThrow({"ip", "-n", name_, "link", "set", "lo", "up"});
            fd_ = FileDescriptor(open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
            if (fd_.get() < 0) throw std::runtime_error("cannot open namespace " + name_);
        } catch (...) {
            // The destructor does not run when a constructor throws, so the namespace has to be
            // deleted here.
            remove();
            throw;
        }
    }
    ~Namespace() {
        // An open descriptor keeps a namespace alive after its name is deleted, so it is closed
        // first.
        fd_.reset();
        remove();
    }
    const std::string& name() const { return name_; }
    int fd() const { return fd_.get(); }

  private:
    void remove() { runProgram({"ip", "netns", "delete", name_}); }

    std::string name_;
    FileDescriptor fd_;
};

// Returns the first obstacle found, or nothing when the fixture can run; root is checked before
// the programs.
std::optional<std::string> AvahiDaemon::unavailableReason() {
    if (geteuid() != 0) {
        return "needs root to run avahi-daemon in its own network namespace";
    }
    for (const char* name :
         {"avahi-daemon", "dbus-daemon", "avahi-browse", "avahi-publish", "ip"}) {
        if (!findProgram(name)) {
            return std::string(name) + " is not installed (scripts/install-deps installs it)";
        }
    }
    return std::nullopt;
}

AvahiDaemon::AvahiDaemon(Bus bus) {
    // Other instances in this process are not touched, since their names carry a pid that is
    // alive.
    removeLeftovers();
    // Must come before the first call of file(), which builds its paths from this directory.
    dir_ = std::make_unique<Directory>();
    namespace_ = std::make_unique<Namespace>();
    // The system socket's path depends only on the pid, so consecutive system instances in one
    // process share an address. A private bus has its socket inside the instance's own directory.
    busSocket_ = bus == Bus::system ? fs::temp_directory_path() / (ownPrefix() + "-system-bus")
                                    : file("bus");
    static std::atomic<int> counter{0};
    // The counter gives two instances in one process different host names, so they do not compete
    // for one when linked.
    hostName_ = "korvel-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    writeFile(file("bus.conf"), privateBusConfig("system", busSocket_));
    writeFile(file("avahi.conf"), avahiConfig(hostName_));
    if (bus == Bus::system) {
        // The exchange tests and claims in one step, so two threads cannot both pass. It throws
        // before isSystemBus_ is set, which leaves the running instance's claim and variable
        // alone.
        if (systemBusTaken.exchange(true)) {
            throw std::logic_error("one system-bus AvahiDaemon at a time");
        }
        isSystemBus_ = true;
        // An empty optional records that the variable was unset, so that it is later unset again
        // and not set to empty text.
        if (const char* old = getenv(kBusVariable)) savedBusVariable_ = old;
        setenv(kBusVariable, busAddress().c_str(), 1);
    }
    try {
        startBus();
        startAvahi();
    } catch (...) {
        // No destructor runs for a failed constructor. The members release themselves, but the
        // environment variable and the process-wide claim would stay.
        releaseSystemBus();
        throw;
    }
}

AvahiDaemon::~AvahiDaemon() {
    // Reverse of the start order: the daemon goes while its bus still exists.
    avahi_.reset();
    bus_.reset();
    std::error_code ignored;
    // A system-bus socket lies outside dir_ and would outlive it. It is removed before the claim
    // is released, so this cannot delete the socket of a following system instance.
    fs::remove(busSocket_, ignored);
    releaseSystemBus();
}

void AvahiDaemon::releaseSystemBus() {
    // Makes a repeated call, or one for a private bus, do nothing.
    if (!isSystemBus_) return;
    if (savedBusVariable_) {
        setenv(kBusVariable, savedBusVariable_->c_str(), 1);
    } else {
        unsetenv(kBusVariable);
    }
    isSystemBus_ = false;
    // Released last, so that the next owner saves the restored variable and not this instance's
    // address.
    systemBusTaken = false;
}

fs::path AvahiDaemon::file(const char* name) const {
    return dir_->path() / name;
}

std::string AvahiDaemon::busAddress() const {
    return "unix:path=" + busSocket_.string();
}

std::vector<std::string> AvahiDaemon::childEnvironment() const {
    std::vector<std::string> environment;
    for (auto& entry : currentEnvironment()) {
        // Drops an inherited entry, so that the child sees exactly one value. The "=" keeps
        // variables whose names merely begin the same way.
        if (entry.rfind(std::string(kBusVariable) + "=", 0) != 0) environment.push_back(entry);
    }
    environment.push_back(std::string(kBusVariable) + "=" + busAddress());
    return environment;
}

void AvahiDaemon::startBus() {
    if (bus_) return;
    // A stopped bus can leave its socket file behind; removing it frees the path for a restart at
    // the same address.
    fs::remove(busSocket_);
    FileDescriptor log = openForWriting(file("bus.log"));
    // The bus prints its address once it listens; that line is the signal to go on.
    bus_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + file("bus.conf").string(),
                                 "--nofork", "--nopidfile", "--print-address=1"},
        SubprocessOptions{.environment = childEnvironment(), .errors = Output::into(log.get())});
    if (!bus_->readLine(kStartDeadline)) {
        // Cleared so that a later startBus tries again instead of returning at its first line.
        bus_.reset();
        throw std::runtime_error("dbus-daemon did not start: " + readFile(file("bus.log")));
    }
}

void AvahiDaemon::stopBus() {
    // Leaves the daemon and the configuration alone, so startBus can bring a bus back at the same
    // address.
    bus_.reset();
}

void AvahiDaemon::startAvahi() {
    if (avahi_) return;
    FileDescriptor log = openForWriting(file("avahi.log"));
    // Root keeps its rights and no chroot, so the daemon reaches the bus socket in our
    // directory; /run is private to it, so its pid file and socket clash with nobody.
    avahi_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"avahi-daemon", "-f", file("avahi.conf").string(), "--no-rlimits",
                                 "--no-drop-root", "--no-chroot"},
        SubprocessOptions{.environment = childEnvironment(),
                          .output = Output::into(log.get()),
                          .errors = Output::into(log.get()),
                          .networkNamespace = namespace_->fd(),
                          .privateRunDirectory = "avahi-daemon"});
    bool ready = waitUntil(
        [&] {
            // An early exit also ends the wait, so a daemon that dies at once does not cost the
            // full 30 seconds.
            return avahi_->hasExited() ||
                   readFile(file("avahi.log")).find("Server startup complete") != std::string::npos;
        },
        std::chrono::milliseconds(kStartDeadline));
    // Ready is also true after an exit, so the exit has to be checked again.
    if (!ready || avahi_->hasExited()) {
        avahi_.reset();
        throw std::runtime_error("avahi-daemon did not start: " + readFile(file("avahi.log")));
    }
}

void AvahiDaemon::stopAvahi() {
    avahi_.reset();
}

void AvahiDaemon::linkWith(AvahiDaemon& other) {
    const std::string& here = namespace_->name();
    const std::string& there = other.namespace_->name();
    // The name is fixed, so an instance can take part in one link only; a second add would find it
    // in use.
    runProgramOrThrow({"ip", "-n", here, "link", "add", kLinkInterface, "type", "veth", "peer",
                       "name", kLinkInterface, "netns", there});
    runProgramOrThrow({"ip", "-n", here, "addr", "add", "198.18.20.1/24", "dev", kLinkInterface});
    runProgramOrThrow({"ip", "-n", there, "addr", "add", "198.18.20.2/24", "dev", kLinkInterface});
    runProgramOrThrow({"ip", "-n", here, "link", "set", kLinkInterface, "up"});
    runProgramOrThrow({"ip", "-n", there, "link", "set", kLinkInterface, "up"});
}

std::vector<AvahiDaemon::BrowseResult> AvahiDaemon::parseBrowseOutput(const std::string& output) {
    std::vector<BrowseResult> results;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
        // Only lines starting with "=" are resolved services with an address and port; "+" lines
        // merely announce a name. Field 8, the port, is the last one used, hence at least nine.
        if (fields.size() < 9 || fields[0] != "=") continue;
        BrowseResult result{fields[1], fields[2], unescapeLabel(fields[3]), fields[4], fields[5],
                            fields[6], fields[7]};
        result.port = static_cast<std::uint16_t>(std::stoul(fields[8]));
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<AvahiDaemon::BrowseResult> AvahiDaemon::browse(const std::string& type) const {
    // -r resolves each service, -p prints the fields separated by semicolons, and -t ends the
    // program after the current entries; without it the call would run into the deadline.
    auto result = runProgram({"avahi-browse", "-rtp", type}, {.environment = childEnvironment()},
                             kStartDeadline);
    if (result.exitCode != 0) {
        throw std::runtime_error("avahi-browse failed: " + result.output);
    }
    return parseBrowseOutput(result.output);
}

AvahiDaemon::Publication::Publication(std::unique_ptr<Subprocess> process, std::string name)
    : process_(std::move(process)), name_(std::move(name)) {}

// Defined here, where Subprocess is a complete type, as destroying the unique_ptr requires.
AvahiDaemon::Publication::~Publication() = default;

std::unique_ptr<AvahiDaemon::Publication> AvahiDaemon::publish(const std::string& name,
                                                               const std::string& type,
                                                               std::uint16_t port) const {
    // A log of its own for each publication keeps an earlier one's success line from being found.
    static std::atomic<int> counter{0};
    // A file, not a pipe: avahi-publish keeps writing after this returns.
    fs::path logPath = file(("publish-" + std::to_string(++counter) + ".log").c_str());
    FileDescriptor log = openForWriting(logPath);
    auto process = std::make_unique<Subprocess>(
        std::vector<std::string>{"avahi-publish", "-s", name, type, std::to_string(port)},
        SubprocessOptions{.environment = childEnvironment(),
                          .output = Output::into(log.get()),
                          .errors = Output::into(log.get())});
    static const std::string kEstablished = "Established under name '";
    std::string output;
    auto established = [&] {
        if (process->hasExited()) return true;
        output = readFile(logPath);
        auto at = output.find(kEstablished);
        // The log may be read in the middle of a write, so the closing quote and newline must be
        // there before the name is taken.
        return at != std::string::npos &&
               output.find("'\n", at + kEstablished.size()) != std::string::npos;
    };
    // The wait also succeeds when the process exits, so the success line is looked for again in
    // the last text read.
    if (!waitUntil(established, std::chrono::milliseconds(kStartDeadline)) ||
        output.find(kEstablished) == std::string::npos) {
        throw std::runtime_error("avahi-publish did not establish " + name + ": " +
                                 readFile(logPath));
    }
    auto begin = output.find(kEstablished) + kEstablished.size();
    // Avahi may choose another name on a collision, so the real one is read back: "Established
    // under name 'Web #2'" gives "Web #2". Searching for quote plus newline keeps a name with an
    // apostrophe whole.
    std::string actual = output.substr(begin, output.find("'\n", begin) - begin);
    return std::unique_ptr<Publication>(new Publication(std::move(process), std::move(actual)));
}

}  // namespace korvel::test
