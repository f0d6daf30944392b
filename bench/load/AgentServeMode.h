// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace korvel::bench {

// The agent side of the load benchmark, run as a child process so that its memory and CPU are
// its own: one AgentServer on a system-chosen port, not advertised, whose ARP runs end at once
// and whose traces run until cancelled. Prints "port <n>", then answers commands read from
// stdin, one a line: "rss" -> "rss <VmRSS in kB>", "clients" -> "clients <clientCount>",
// "fds" -> "fds <open descriptors>", "cpu" -> "cpu <user + system CPU time in ms>". Stops the
// server and returns when stdin ends; the exit status is 0 when the server stopped cleanly.
int runAgentServer(const std::string& code);

}  // namespace korvel::bench
