// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/DisplayCheck.h"

#include "support/TempDir.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace korvel;
using State = DisplayCheck::State;

namespace {

// A listening local socket at `address` (a leading '\0': abstract) while it lives.
class ListeningSocket {
  public:
    explicit ListeningSocket(const std::string& address) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        // Copying by size keeps the leading '\0' of an abstract address, where a string copy would
        // stop at once. The address must fit into sun_path.
        std::memcpy(local.sun_path, address.data(), address.size());
        // An abstract name is every byte up to this length, so a counted terminator would become
        // part of the name and clients would not find it. A path does count its terminator.
        // "\0/tmp/.X11-unix/X4345" adds 21 bytes to the offset and nothing more.
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                             (address[0] == '\0' ? 0 : 1));
        // Nothing ever accepts: the kernel completes a connection from the backlog once listen has
        // succeeded. A failure is only recorded, which lets freeDisplayNumber probe for taken
        // names.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), length) == 0 && listen(fd_, 4) == 0;
    }
    ~ListeningSocket() { close(fd_); }
    bool bound() const { return bound_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

// An X display number that nobody else uses: its abstract socket could be bound by us.
int freeDisplayNumber() {
    // Starting from the process id spreads parallel test runs over 4000 to 5999; process 12345
    // begins at 4345.
    for (int number = 4000 + getpid() % 2000;; ++number) {
        // The probing socket is a temporary that closes before the return, which frees the
        // abstract name for the caller to bind.
        if (ListeningSocket(std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(number))
                .bound()) {
            return number;
        }
    }
}

TEST(DisplayCheck, TellsWhetherTheNamedDisplayAnswers) {
    korvel::test::TempDir runtime;
    int number = freeDisplayNumber();
    ListeningSocket x(std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(number));
    ListeningSocket wayland((runtime.path() / "wayland-test").string());
    ASSERT_TRUE(x.bound() && wayland.bound());
    std::string display = ":" + std::to_string(number);
    // Searched while x still holds its number, so this one differs: with x on 4345 the search
    // moves on to 4346 or later, where the probe has closed again and nothing listens.
    std::string gone = ":" + std::to_string(freeDisplayNumber());

    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        State expected;
    };
    std::vector<Case> cases = {
        {"nothing set", {}, State::none},
        {"empty DISPLAY", {{"DISPLAY", ""}}, State::none},
        {"X server listening", {{"DISPLAY", display}}, State::reachable},
        {"X server with screen", {{"DISPLAY", display + ".0"}}, State::reachable},
        {"unix: form", {{"DISPLAY", "unix" + display}}, State::reachable},
        {"no X server", {{"DISPLAY", gone}}, State::unreachable},
        {"X on another host is not tried", {{"DISPLAY", "remote:10.0"}}, State::reachable},
        {"X wins over Wayland",
         {{"DISPLAY", gone}, {"WAYLAND_DISPLAY", "wayland-test"}},
         State::unreachable},
        {"Wayland socket in the runtime directory",
         {{"WAYLAND_DISPLAY", "wayland-test"}, {"XDG_RUNTIME_DIR", runtime.path().string()}},
         State::reachable},
        {"Wayland socket by path",
         {{"WAYLAND_DISPLAY", (runtime.path() / "wayland-test").string()}},
         State::reachable},
        {"no Wayland compositor",
         {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime.path().string()}},
         State::unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup reads the case's map instead of the process environment, so the desktop
        // running the test has no influence. A missing variable gives nullopt, an empty one an
        // empty string.
        auto check = DisplayCheck::run([&](const char* name) -> std::optional<std::string> {
            auto it = c.environment.find(name);
            if (it == c.environment.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(check.state, c.expected);
    }
}

}  // namespace
