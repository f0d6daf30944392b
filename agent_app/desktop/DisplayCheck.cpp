// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace korvel {
namespace {

// Connects to a local stream socket (a leading '\0' names an abstract one) and closes it again.
bool answers(const std::string& address) {
    sockaddr_un peer{};
    if (address.empty() || address.size() >= sizeof(peer.sun_path)) return false;
    peer.sun_family = AF_UNIX;
    std::memcpy(peer.sun_path, address.data(), address.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                         (address[0] == '\0' ? 0 : 1));
    bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&peer), length) == 0;
    close(fd);
    return connected;
}

// The display number of a local X display (":0", ":1.0", "unix:2"); nothing for other forms.
std::optional<std::string> localXDisplay(const std::string& display) {
    std::string rest;
    if (display.rfind(':', 0) == 0) {
        rest = display.substr(1);
    } else if (display.rfind("unix:", 0) == 0) {
        rest = display.substr(5);
    } else {
        return std::nullopt;
    }
    auto number = rest.substr(0, rest.find('.'));
    if (number.empty()) return std::nullopt;
    for (char c : number) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return number;
}

}  // namespace

DisplayCheck DisplayCheck::run(
    const std::function<std::optional<std::string>(const char*)>& variable) {
    auto set = [&](const char* name) -> std::optional<std::string> {
        auto value = variable(name);
        if (value && value->empty()) return std::nullopt;
        return value;
    };
    if (auto display = set("DISPLAY")) {
        auto number = localXDisplay(*display);
        if (!number) return {State::reachable, *display};
        // X servers on Linux listen on the abstract name and on the file of the same path.
        std::string path = "/tmp/.X11-unix/X" + *number;
        bool up = answers(std::string(1, '\0') + path) || answers(path);
        return {up ? State::reachable : State::unreachable, *display};
    }
    if (auto wayland = set("WAYLAND_DISPLAY")) {
        std::string path = *wayland;
        if (path[0] != '/') path = set("XDG_RUNTIME_DIR").value_or("") + "/" + path;
        return {answers(path) ? State::reachable : State::unreachable, *wayland};
    }
    return {};
}

}  // namespace korvel
