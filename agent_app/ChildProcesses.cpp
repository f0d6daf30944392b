/*
 * Polls /proc until no process names this one as its parent, or until the timeout has passed.
 * Nothing here reaps a child: a zombie keeps its /proc entry, so it counts until its owner has
 * waited for it.
 */
#include "agent_app/ChildProcesses.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace korvel {
namespace {

bool hasChildren() {
    const auto self = getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read; it then has no line and is skipped.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid …; comm may hold spaces and parentheses, so start after the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // With "12 (a) b) S 7", the text after the last ')' is " S 7", so state is 'S' and parent
        // is 7.
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self) return true;
    }
    return false;
}

}  // namespace

bool waitForNoChildren(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (hasChildren()) {
        // With a timeout of 50 ms the scans fall at about 0, 20, 40 and 60 ms, and the last one
        // gives up.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace korvel
