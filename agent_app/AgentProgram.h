// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The agent program's command-line choices.
struct AgentOptions {
    bool headless = false;
    bool regenerateCode = false;
    std::optional<bool> enable;  // --enable / --disable: store the flag before starting
    // --allow-toolkit / --deny-toolkit: store the toolkit setting before starting
    std::optional<bool> allowToolkit;
    std::uint16_t preferredPort = 5033;
    // The watch (--watch, --every, --on-change); each one given replaces the settings file's.
    std::vector<std::string> watch;
    std::optional<std::string> every;
    std::optional<std::string> onChange;
    // --metrics ADDRESS:PORT: the Prometheus page; off when absent.
    std::optional<std::string> metrics;
};

// Runs the agent until SIGINT or SIGTERM (or until a running instance was asked to show
// itself); returns the exit status.
int runAgent(int argc, char** argv, const AgentOptions& options);

// `korvel-agent --show-code`: prints the stored pairing code (see showCode); the exit status.
int showStoredCode();

}  // namespace korvel
