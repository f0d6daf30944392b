#include "support/Spawning.h"

#include "support/Wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace korvel::test::spawning {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
constexpr auto kDeadline = 30s;
}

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

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    return environment;
}

Fd::~Fd() {
    if (fd_ >= 0) close(fd_);
}

std::pair<Fd, Fd> makePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    return {Fd(fds[0]), Fd(fds[1])};
}

Fd openForWriting(const fs::path& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    return Fd(fd);
}

ReadEnd readUntil(int fd, std::string& text,
                  const std::function<bool(const std::string&)>& complete,
                  std::chrono::steady_clock::duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!complete(text)) {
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

pid_t spawn(const Spawn& how) {
    std::vector<char*> argv, envp;
    for (const auto& a : how.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : how.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string runDirectory = how.privateRunDirectory ? "/run/" + *how.privateRunDirectory : "";
    Fd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid > 0) return pid;

    // From here on only plain system calls: the parent has threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (how.netnsFd >= 0 && setns(how.netnsFd, CLONE_NEWNET) != 0) _exit(126);
    if (how.privateRunDirectory) {
        if (unshare(CLONE_NEWNS) != 0) _exit(125);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(124);
        if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) _exit(123);
        if (mkdir(runDirectory.c_str(), 0755) != 0) _exit(122);
    }
    dup2(devNull.get(), STDIN_FILENO);
    dup2(how.stdoutFd >= 0 ? how.stdoutFd : devNull.get(), STDOUT_FILENO);
    dup2(how.stderrFd >= 0 ? how.stderrFd : devNull.get(), STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
    auto [readEnd, writeEnd] = makePipe();
    pid_t pid = spawn({argv, environment, writeEnd.get(), writeEnd.get()});
    writeEnd = Fd();
    CommandResult result;
    auto never = [](const std::string&) { return false; };
    if (readUntil(readEnd.get(), result.output, never, kDeadline) == ReadEnd::timedOut) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return result;
    }
    waitpid(pid, &result.status, 0);
    return result;
}

void runOrThrow(const std::vector<std::string>& argv) {
    auto result = runCommand(argv);
    if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        throw std::runtime_error(line + "failed: " + result.output);
    }
}

bool ChildProcess::hasExited() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = 0;
    return true;
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!waitUntil([&] { return hasExited(); }, kDeadline)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
}

}  // namespace korvel::test::spawning
