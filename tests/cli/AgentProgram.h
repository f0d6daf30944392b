// SPDX-License-Identifier: Apache-2.0
#pragma once

// The korvel-agent program as a peer of korvel in black-box tests.

#include "cli/KorvelRun.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

inline const std::string kAgentProgram = std::string(KORVEL_BINARY_DIR) + "/agent_app/korvel-agent";

// A port nobody listens on right now.
inline std::uint16_t freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::tcp::v6(), 0));
    return acceptor.local_endpoint().port();
}

// The rest of the line of `output` that starts with `prefix`.
inline std::string lineValue(const std::string& output, const std::string& prefix) {
    auto at = output.find("\n" + prefix);
    if (at == std::string::npos) return {};
    at += 1 + prefix.size();
    return output.substr(at, output.find('\n', at) - at);
}

// The korvel-agent program with private directories, in this process's network namespace or
// in a lab host's. korvel runs with the same directories, so `pair` stores its codes there.
struct AgentProgram {
    TempDir home;
    ScopedEnv envHome{"HOME", home.path().string()};
    ScopedEnv envConfig{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    ScopedEnv envData{"XDG_DATA_HOME", (home.path() / "data").string()};
    ScopedEnv envCode{"KORVEL_CODE", std::nullopt};
    std::vector<std::string> launcher;
    std::unique_ptr<Subprocess> process;
    std::string code, name;
    std::uint16_t port = 0;

    // `options` go on the agent's command line after the usual ones (--allow-toolkit …).
    explicit AgentProgram(std::optional<std::string> labHost = std::nullopt,
                          const std::vector<std::string>& options = {}) {
        if (labHost) launcher = {"ip", "netns", "exec", *labHost};
        std::vector<std::string> argv = launcher;
        argv.insert(argv.end(), {kAgentProgram, "--headless", "--port",
                                 std::to_string(labHost ? 5033 : freePort())});
        argv.insert(argv.end(), options.begin(), options.end());
        process = std::make_unique<Subprocess>(argv);
        bool ready =
            process->waitForOutput("Status: bereit – wartet auf Korvel", std::chrono::seconds(60));
        EXPECT_TRUE(ready) << process->output();
        // The agent prints no code into a pipe; --show-code reads the store it uses.
        auto shown = runProgram({kAgentProgram, "--show-code"});
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        code = shown.output.substr(0, shown.output.find('\n'));
        name = lineValue(process->output(), "Name im Netz: ");
        auto portText = lineValue(process->output(), "Port: ");
        port = portText.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(portText));
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // korvel with `arguments`, then --agent and, unless `code` is empty, --code.
    KorvelRun korvel(std::vector<std::string> arguments, std::optional<std::string> withCode = {}) {
        arguments.insert(arguments.end(), {"--agent", address()});
        std::string given = withCode.value_or(code);
        if (!given.empty()) arguments.insert(arguments.end(), {"--code", given});
        return runKorvel(arguments, "", launcher);
    }

    // The agent's traceroute children.
    std::vector<pid_t> tracerouteChildren() const {
        std::vector<pid_t> children;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream status(entry.path() / "status");
            std::string line, name;
            pid_t parent = 0;
            while (std::getline(status, line)) {
                if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
                if (line.rfind("PPid:\t", 0) == 0) parent = std::stoi(line.substr(6));
            }
            if (parent == process->pid() && name.rfind("traceroute", 0) == 0) {
                children.push_back(std::stoi(pid));
            }
        }
        return children;
    }
};

}  // namespace korvel::test
