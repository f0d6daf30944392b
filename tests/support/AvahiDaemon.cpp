/*
 * Runs a real avahi-daemon with its own D-Bus daemon, configuration and network namespace. The
 * constructor writes both configurations, starts the bus and, once that listens, Avahi as its
 * client; the destructor stops them in reverse. spawn() forks each child, Process ends and reaps
 * the lasting ones, and runCommand() handles short commands. Start-up is recognised from the
 * children's output, through a pipe for the bus and log files for Avahi and avahi-publish. With
 * Bus::system the environment of the test process changes too, so only one such instance may exist
 * at a time.
 */
#include "support/AvahiDaemon.h"

#include "support/Wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

extern char** environ;

namespace korvel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Also limits how long Process::stop() waits for an orderly exit.
constexpr auto kStartDeadline = 30s;
constexpr auto kCommandDeadline = 30s;
constexpr const char* kBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";
// Both ends of a link carry this name, which works because they lie in different namespaces.
// avahi.conf allows it by name before the interface exists.
constexpr const char* kLinkInterface = "kvl0";

// Whether an instance with Bus::system exists in this process.
std::atomic<bool> systemBusTaken{false};

// Searches PATH first, then the usual system directories, as sbin is often absent from PATH. Empty
// PATH entries are skipped and not taken as the current directory.
std::optional<std::string> findProgram(const std::string& name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

std::string program(const std::string& name) {
    auto path = findProgram(name);
    if (!path) throw std::runtime_error(name + " not found");
    return *path;
}

// A file that can't be opened gives an empty string, so callers can poll a log or quote it in an
// error without a check of their own.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Owns one descriptor and closes it when dropped; -1 means none. Moving leaves -1 or the swapped
// descriptor behind, so nothing is closed twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // After the swap the other object closes the old descriptor. In writeEnd = Fd() that is the
    // temporary, so the pipe end is closed by the end of the statement.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::pair<Fd, Fd> makePipe() {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile. spawn() hands an end
    // on through dup2, whose copy doesn't have the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    return {Fd(fds[0]), Fd(fds[1])};
}

Fd openForWriting(const fs::path& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    return Fd(fd);
}

// closed means end of file or a failed read, and timedOut includes a failed poll. Whatever was
// read up to then stays in the caller's text.
enum class ReadEnd { complete, closed, timedOut };

// Reads from `fd` until `complete(text)` holds, the writer closes, or the deadline passes.
ReadEnd readUntil(int fd, std::string& text,
                  const std::function<bool(const std::string&)>& complete,
                  std::chrono::steady_clock::duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!complete(text)) {
        // Worked out anew in each round, so that interruptions and small reads can't stretch the
        // total. The cast cuts to whole milliseconds: less than 1 ms left counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return ReadEnd::timedOut;
        pollfd readable{fd, POLLIN, 0};
        int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ReadEnd::timedOut;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return complete(text) ? ReadEnd::complete : ReadEnd::closed;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadEnd::complete;
}

// Avahi escapes a label's special characters as \DDD (decimal) or \<character>.
std::string unescapeLabel(const std::string& text) {
    // Lab\032PC becomes "Lab PC", since decimal 32 is a space and the index then skips the three
    // digits; A\.B becomes A.B. A lone backslash at the end is kept. Each number gives one byte,
    // so a UTF-8 character may take several escapes.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
        } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            out += text[++i];
        }
    }
    return out;
}

// A bus that anyone may use and own names on: only tests are on it.
std::string busConfig(const fs::path& socket) {
    std::string config = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=SOCKET</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    return config.replace(config.find("SOCKET"), 6, socket.string());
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
    // Replacing the first match is enough: each placeholder appears once, and the lower-case key
    // host-name doesn't match HOST.
    config.replace(config.find("HOST"), 4, hostName);
    return config.replace(config.find("LINK"), 4, kLinkInterface);
}

// Describes one child. The descriptors still belong to the caller and need to stay open only until
// spawn() returns, as the child has its own copies after fork.
struct Spawn {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    int stdoutFd = -1;        // -1: /dev/null
    int stderrFd = -1;        // -1: /dev/null
    int netnsFd = -1;         // -1: the test's own network namespace
    bool privateRun = false;  // a fresh tmpfs on /run, seen only by the child
};

// Everything the child does after fork is a plain system call: the parent has threads.
pid_t spawn(const Spawn& how) {
    // Built before the fork, because allocating memory in the child could wait forever for a lock
    // that another thread held at that moment. The pointers refer to strings in how, which
    // outlives their use.
    std::vector<char*> argv, envp;
    for (const auto& a : how.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : how.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Fd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    pid_t parent = getpid();

    // The death signal requested below is tied to the thread that forks, so this thread has to
    // live as long as the child is needed.
    pid_t pid = fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid > 0) return pid;

    // Die with the test process, so that a crashed test leaves no daemon behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, no signal would come any more; a changed
    // parent pid reveals that.
    if (getppid() != parent) _exit(127);
    // Codes 122 to 126 tell which preparation failed; 127 means a lost parent or a failed execve.
    // _exit() leaves out the exit handlers and buffers copied from the parent.
    if (how.netnsFd >= 0 && setns(how.netnsFd, CLONE_NEWNET) != 0) _exit(126);
    if (how.privateRun) {
        // The order matters: first an own mount namespace, then private propagation, and only then
        // the tmpfs, or the mount could show up on the host's /run. The empty tmpfs hides
        // everything there, so the daemon's directory has to be created again.
        if (unshare(CLONE_NEWNS) != 0) _exit(125);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(124);
        if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) _exit(123);
        if (mkdir("/run/avahi-daemon", 0755) != 0) _exit(122);
    }
    // The copies made by dup2 survive execve, while the close-on-exec originals are closed by it.
    dup2(devNull.get(), STDIN_FILENO);
    dup2(how.stdoutFd >= 0 ? how.stdoutFd : devNull.get(), STDOUT_FILENO);
    dup2(how.stderrFd >= 0 ? how.stderrFd : devNull.get(), STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

struct CommandResult {
    // The raw status from waitpid. After a timeout it stays -1, which WIFEXITED doesn't take for
    // an exit, so callers see a failure.
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs a short command to its end; kills it when it overruns the deadline.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
    auto [readEnd, writeEnd] = makePipe();
    pid_t pid = spawn({argv, environment, writeEnd.get(), writeEnd.get()});
    // While this process held a write end, the read below would get no end of file and each
    // command would run into the deadline.
    writeEnd = Fd();
    CommandResult result;
    // With a condition that can't be met, readUntil reads on to the end of file, so closed is the
    // normal outcome here.
    auto never = [](const std::string&) { return false; };
    if (readUntil(readEnd.get(), result.output, never, kCommandDeadline) == ReadEnd::timedOut) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return result;
    }
    waitpid(pid, &result.status, 0);
    return result;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    return environment;
}

void runOrThrow(const std::vector<std::string>& argv) {
    auto result = runCommand(argv, currentEnvironment());
    if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        throw std::runtime_error(line + "failed: " + result.output);
    }
}

}  // namespace

// A temporary directory, removed with everything in it.
class AvahiDaemon::Directory {
public:
    Directory() {
        std::string pattern = (fs::temp_directory_path() / "korvel-avahi-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
        if (!mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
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

// A child process that is ended (SIGTERM, then SIGKILL) and reaped when dropped.
class AvahiDaemon::Process {
public:
    explicit Process(pid_t pid) : pid_(pid) {}
    ~Process() { stop(); }

    bool hasExited() {
        if (pid_ <= 0) return true;
        int status = 0;
        // Doesn't block: 0 means that the child still runs. Once reaped, the child is forgotten,
        // and later calls return true without asking again.
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = 0;
        return true;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // An orderly exit is reaped within hasExited(), which clears pid_. Only after a timeout
        // does the child have to be killed and reaped here.
        if (!waitUntil([&] { return hasExited(); }, std::chrono::milliseconds(kStartDeadline))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    // 0 once the child is reaped. No signal may go to the old number then, because the system can
    // give it to another process.
    pid_t pid_;
};

// A named network namespace with loopback up, deleted when dropped.
class AvahiDaemon::Namespace {
public:
    Namespace() {
        // Namespace names are system-wide: the pid separates test processes, the counter the
        // instances within one.
        static std::atomic<int> counter{0};
        name_ = "korvel-avahi-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        runOrThrow({program("ip"), "netns", "add", name_});
        // A constructor that throws doesn't run its own destructor, so the namespace added above
        // has to be deleted here.
        try {
            runOrThrow({program("ip"), "-n", name_, "link", "set", "lo", "up"});
            // The open descriptor lets a child enter the namespace with a single setns() after the
            // fork, without running ip.
            fd_ = Fd(open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
            if (fd_.get() < 0) throw std::runtime_error("cannot open namespace " + name_);
        } catch (...) {
            remove();
            throw;
        }
    }
    ~Namespace() {
        // Closed first, because an open descriptor would keep the namespace alive after its name
        // is deleted.
        fd_ = Fd();
        remove();
    }
    const std::string& name() const { return name_; }
    int fd() const { return fd_.get(); }

private:
    void remove() { runCommand({program("ip"), "netns", "delete", name_}, currentEnvironment()); }

    std::string name_;
    Fd fd_;
};

std::optional<std::string> AvahiDaemon::unavailableReason() {
    if (geteuid() != 0) {
        return "needs root to run avahi-daemon in its own network namespace";
    }
    // Uses the same search as program(), so what is found here is also found when the daemons are
    // started.
    for (const char* name :
         {"avahi-daemon", "dbus-daemon", "avahi-browse", "avahi-publish", "ip"}) {
        if (!findProgram(name)) {
            return std::string(name) + " is not installed (scripts/install-deps installs it)";
        }
    }
    return std::nullopt;
}

AvahiDaemon::AvahiDaemon(Bus bus)
    : dir_(std::make_unique<Directory>()), namespace_(std::make_unique<Namespace>()) {
    // The system bus socket lies outside dir_ under a name that depends only on the pid, so
    // successive system instances in one process have the same address.
    busSocket_ = bus == Bus::system ? fs::temp_directory_path() /
                                          ("korvel-avahi-system-bus-" + std::to_string(getpid()))
                                    : file("bus");
    static std::atomic<int> counter{0};
    hostName_ = "korvel-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    writeFile(file("bus.conf"), busConfig(busSocket_));
    writeFile(file("avahi.conf"), avahiConfig(hostName_));
    if (bus == Bus::system) {
        // exchange() tests and claims in one step, so only one of two racing instances gets
        // through. The throw lies outside the try block below, so a refused instance doesn't give
        // back a claim it never had.
        if (systemBusTaken.exchange(true)) {
            throw std::logic_error("one system-bus AvahiDaemon at a time");
        }
        isSystemBus_ = true;
        // Copied into a string, because the following setenv() may invalidate what getenv()
        // returned.
        if (const char* old = getenv(kBusVariable)) savedBusVariable_ = old;
        setenv(kBusVariable, busAddress().c_str(), 1);
    }
    // ~AvahiDaemon() doesn't run when the constructor throws, so the variable and the claim are
    // given back here. Members already built clean up after themselves.
    try {
        startBus();
        startAvahi();
    } catch (...) {
        releaseSystemBus();
        throw;
    }
}

AvahiDaemon::~AvahiDaemon() {
    // Avahi is a client of the bus and goes first. Both have ended before the directory and the
    // namespace are destroyed with the members.
    avahi_.reset();
    bus_.reset();
    std::error_code ignored;
    fs::remove(busSocket_, ignored);
    releaseSystemBus();
}

void AvahiDaemon::releaseSystemBus() {
    if (!isSystemBus_) return;
    // The variable is restored before the claim is given up; otherwise the next instance could
    // save this one's address as the value to restore.
    if (savedBusVariable_) {
        setenv(kBusVariable, savedBusVariable_->c_str(), 1);
    } else {
        unsetenv(kBusVariable);
    }
    isSystemBus_ = false;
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
    // The inherited entry is dropped first, as two entries of one name would leave it open which
    // one a child reads. The = in the prefix spares variables whose names merely begin the same
    // way.
    for (auto& entry : currentEnvironment()) {
        if (entry.rfind(std::string(kBusVariable) + "=", 0) != 0) environment.push_back(entry);
    }
    environment.push_back(std::string(kBusVariable) + "=" + busAddress());
    return environment;
}

void AvahiDaemon::startBus() {
    // Looks only at whether a Process object exists: a bus that exited by itself has to be cleared
    // with stopBus() before it can be started again.
    if (bus_) return;
    // Removes a socket file left by an earlier bus, so that one at this path belongs to the bus
    // started now.
    fs::remove(busSocket_);
    auto [readEnd, writeEnd] = makePipe();
    Fd log = openForWriting(file("bus.log"));
    // The bus prints its address once it listens; that line is the signal to go on.
    bus_ = std::make_unique<Process>(
        spawn({{program("dbus-daemon"), "--config-file=" + file("bus.conf").string(), "--nofork",
                "--nopidfile", "--print-address=1"},
               childEnvironment(),
               writeEnd.get(),
               log.get()}));
    // With this copy closed, a bus that dies early is noticed through end of file at once and not
    // after 30 s.
    writeEnd = Fd();
    std::string address;
    auto hasLine = [](const std::string& text) { return text.find('\n') != std::string::npos; };
    if (readUntil(readEnd.get(), address, hasLine, kStartDeadline) != ReadEnd::complete) {
        bus_.reset();
        throw std::runtime_error("dbus-daemon did not start: " + readFile(file("bus.log")));
    }
}

// Leaves Avahi and the configuration alone, so startBus() brings the bus back at the same address.
void AvahiDaemon::stopBus() {
    bus_.reset();
}

void AvahiDaemon::startAvahi() {
    if (avahi_) return;
    // Opening truncates the log, so the start-up line of an earlier run can't be taken for this
    // one's.
    Fd log = openForWriting(file("avahi.log"));
    // Root keeps its rights and no chroot, so the daemon reaches the bus socket in our
    // directory; /run is private to it, so its pid file and socket clash with nobody.
    Spawn how{{program("avahi-daemon"), "-f", file("avahi.conf").string(), "--no-rlimits",
               "--no-drop-root", "--no-chroot"},
              childEnvironment(),
              log.get(),
              log.get(),
              namespace_->fd(),
              true};
    avahi_ = std::make_unique<Process>(spawn(how));
    // The wait also ends when the daemon exits, so that a failure shows quickly. ready is then
    // true as well, which is why hasExited() is asked again below.
    bool ready = waitUntil(
        [&] {
            return avahi_->hasExited() ||
                   readFile(file("avahi.log")).find("Server startup complete") != std::string::npos;
        },
        std::chrono::milliseconds(kStartDeadline));
    if (!ready || avahi_->hasExited()) {
        avahi_.reset();
        throw std::runtime_error("avahi-daemon did not start: " + readFile(file("avahi.log")));
    }
}

void AvahiDaemon::stopAvahi() {
    avahi_.reset();
}

void AvahiDaemon::linkWith(AvahiDaemon& other) {
    const std::string ip = program("ip");
    const std::string& here = namespace_->name();
    const std::string& there = other.namespace_->name();
    // Creates a veth pair with one end in each namespace. The two addresses share a /24, so the
    // sides reach each other directly. A second call for the same pair throws, because the
    // interface name is taken.
    runOrThrow({ip, "-n", here, "link", "add", kLinkInterface, "type", "veth", "peer", "name",
                kLinkInterface, "netns", there});
    runOrThrow({ip, "-n", here, "addr", "add", "198.18.20.1/24", "dev", kLinkInterface});
    runOrThrow({ip, "-n", there, "addr", "add", "198.18.20.2/24", "dev", kLinkInterface});
    runOrThrow({ip, "-n", here, "link", "set", kLinkInterface, "up"});
    runOrThrow({ip, "-n", there, "link", "set", kLinkInterface, "up"});
}

std::vector<AvahiDaemon::BrowseResult> AvahiDaemon::parseBrowseOutput(const std::string& output) {
    std::vector<BrowseResult> results;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
        // Only lines that begin with = describe a resolved service; other events and shorter lines
        // are skipped. The port is the ninth field, hence the minimum of 9. Names are unescaped
        // only after the line has been split.
        if (fields.size() < 9 || fields[0] != "=") continue;
        BrowseResult result{fields[1], fields[2], unescapeLabel(fields[3]), fields[4], fields[5],
                            fields[6], fields[7]};
        result.port = static_cast<std::uint16_t>(std::stoul(fields[8]));
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<AvahiDaemon::BrowseResult> AvahiDaemon::browse(const std::string& type) const {
    // -t makes avahi-browse end once it has listed what is known, so runCommand() sees it exit; -r
    // resolves each service and -p gives the form that is parsed. It runs outside the daemon's
    // network namespace and reaches the daemon over the bus.
    auto result = runCommand({program("avahi-browse"), "-rtp", type}, childEnvironment());
    if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
        throw std::runtime_error("avahi-browse failed: " + result.output);
    }
    return parseBrowseOutput(result.output);
}

AvahiDaemon::Publication::Publication(std::unique_ptr<Process> process, std::string name)
    : process_(std::move(process)), name_(std::move(name)) {}

// Defined here, where Process is a complete type, as the unique_ptr needs to delete it. Dropping a
// Publication ends avahi-publish and thereby withdraws the service.
AvahiDaemon::Publication::~Publication() = default;

std::unique_ptr<AvahiDaemon::Publication> AvahiDaemon::publish(const std::string& name,
                                                               const std::string& type,
                                                               std::uint16_t port) const {
    static std::atomic<int> counter{0};
    // A file, not a pipe: avahi-publish keeps writing after this returns.
    fs::path logPath = file(("publish-" + std::to_string(++counter) + ".log").c_str());
    Fd log = openForWriting(logPath);
    auto process = std::make_unique<Process>(
        spawn({{program("avahi-publish"), "-s", name, type, std::to_string(port)},
               childEnvironment(),
               log.get(),
               log.get()}));
    // The line gives the name finally registered. After a conflict it differs from the one asked
    // for, as "Lab #2" does from "Lab", so it is read from the log.
    static const std::string kEstablished = "Established under name '";
    std::string output;
    auto established = [&] {
        if (process->hasExited()) return true;
        output = readFile(logPath);
        auto at = output.find(kEstablished);
        // Waits for the closing quote and the newline, since a poll may catch the line half
        // written.
        return at != std::string::npos &&
               output.find("'\n", at + kEstablished.size()) != std::string::npos;
    };
    // established() is also true when the process has exited, so the text itself has to be checked
    // too.
    if (!waitUntil(established, std::chrono::milliseconds(kStartDeadline)) ||
        output.find(kEstablished) == std::string::npos) {
        throw std::runtime_error("avahi-publish did not establish " + name + ": " +
                                 readFile(logPath));
    }
    auto begin = output.find(kEstablished) + kEstablished.size();
    // begin lies just after the opening quote, and the length runs up to the closing one: 'Lab'
    // gives 3.
    std::string actual = output.substr(begin, output.find("'\n", begin) - begin);
    return std::unique_ptr<Publication>(new Publication(std::move(process), std::move(actual)));
}

}  // namespace korvel::test
