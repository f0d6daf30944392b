// SPDX-License-Identifier: Apache-2.0
// The korvel-agent program as a black box: started as a child with its own HOME and XDG
// directories, spoken to with openssl s_client and a key derived independently by Python.

// korvel-test: lab (the agent is a single instance per user; its tests take turns)
#include "platform/storage/FileSecretStore.h"
#include "platform/system/SystemInfo.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/fakes/NotifySocket.h"
#include "support/services/SecretServiceSession.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <fstream>
#include <sstream>
#include <thread>

using namespace korvel::test;

namespace {

// Starts the built agent binary as a child process and judges it by its output, exit codes, TLS
// replies and service-manager messages. Directories are chosen by changing this process's own
// environment, which the agent and every later `--show-code` call inherit, so those settings must
// be in place before a start and stay until the last check. In most connection tests an Agent is
// started, waitUntilReady() fills in its code, name and port, and a Client connects with the key
// that independentKeyHex() derives from that code. Before waitUntilReady() has run, those three
// fields are empty or zero.
const std::string kProgram = std::string(KORVEL_BINARY_DIR) + "/agent_app/korvel-agent";

// Binding to port 0 lets the system pick an unused port. The acceptor closes on return, which
// leaves the number for the agent to bind.
std::uint16_t freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::tcp::v6(), 0));
    return acceptor.local_endpoint().port();
}

// The text after `prefix` up to the end of its line, from the first line that starts with it.
std::string lineValue(const std::string& output, const std::string& prefix) {
    // The newline in the search ties the prefix to a line start, so "Port: " in the middle of
    // another line does not count. The match therefore needs a line before it.
    auto at = output.find("\n" + prefix);
    if (at == std::string::npos) return {};
    at += 1 + prefix.size();
    // With "\nPort: 5033\n" this yields "5033". If the line has no end yet, find() gives npos and
    // substr() takes everything that is left.
    return output.substr(at, output.find('\n', at) - at);
}

// PBKDF2-HMAC-SHA256 of the normalised code, computed by Python's hashlib, not by our code.
std::string independentKeyHex(const std::string& displayCode) {
    std::string code;
    for (char c : displayCode) {
        // Dashes are the only thing removed: "ZZZZ-ZZZZ-ZZZZ" is hashed as twelve Z characters.
        // Letter case is left as it is.
        if (c != '-') code += c;
    }
    // The code travels as an argument of its own, not as part of the script text, so it needs no
    // Python quoting.
    auto result = runProgramOrThrow(
        {"python3", "-c",
         "import hashlib,sys; print(hashlib.pbkdf2_hmac('sha256', sys.argv[1].encode(), "
         "b'korvel-psk-salt', 100000, 32).hex())",
         code});
    // 32 bytes are 64 hex digits; the cut drops the newline that print() adds.
    return result.substr(0, 64);
}

// The code the agent keeps, from `korvel-agent --show-code` with this process's directories.
// The agent itself never prints it here: its output is a pipe, which might be a log.
std::string shownCode() {
    auto result = runProgram({kProgram, "--show-code"});
    // A non-fatal check, because ASSERT_* returns without a value and cannot stand in a function
    // that returns a string.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output.substr(0, result.output.find('\n'));
}

// The soft and hard "Max open files" of a process, as /proc shows them.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        // rfind() with position 0 looks at the start of the line only, so this is a "starts with"
        // test.
        if (line.rfind("Max open files", 0) != 0) continue;
        // The rest of the line is padded columns, such as "1024   524288   files"; extraction
        // skips the padding and leaves the unit unread. The limits stay strings since the kernel
        // may print "unlimited".
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    // Reached when the process is gone or the line is missing. Two empty strings compare equal, so
    // callers must check for emptiness before comparing soft with hard.
    return {};
}

// A running agent with private directories.
struct Agent {
    // Declared first and so destroyed last: the process object goes first, then the environment is
    // restored, and then the directory is removed.
    TempDir home;
    std::uint16_t preferredPort = freePort();
    std::unique_ptr<ScopedEnv> envHome, envConfig, envData;
    std::unique_ptr<Subprocess> process;
    std::string code, name;
    std::uint16_t port = 0;

    explicit Agent(std::vector<std::string> extra = {}) {
        // All three variables are set before the Subprocess is made, since a child gets its
        // environment at its start. They stay set as long as this object lives, which shownCode()
        // relies on.
        envHome = std::make_unique<ScopedEnv>("HOME", home.path().string());
        envConfig =
            std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home.path() / "config").string());
        envData = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home.path() / "data").string());
        std::vector<std::string> argv = {kProgram, "--headless", "--port",
                                         std::to_string(preferredPort)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process = std::make_unique<Subprocess>(argv);
    }

    // A failed wait returns from this method alone, not from the calling test, and leaves code and
    // name empty and port 0.
    void waitUntilReady() {
        ASSERT_TRUE(
            process->waitForOutput("Status: bereit – wartet auf Korvel", std::chrono::seconds(30)))
            << process->output();
        code = shownCode();
        name = lineValue(process->output(), "Name im Netz: ");
        // stoi() throws on an empty string, so a missing "Port: " line ends the test here instead
        // of giving port 0.
        port = static_cast<std::uint16_t>(std::stoi(lineValue(process->output(), "Port: ")));
        // This also catches an empty code: searching for "" succeeds at position 0, which is not
        // npos.
        EXPECT_EQ(process->output().find(code), std::string::npos) << "the code stays out of logs";
        EXPECT_NE(process->output().find("Kopplungscode: gesetzt"), std::string::npos);
        EXPECT_NE(process->output().find("korvel-agent --show-code"), std::string::npos);
    }
};

// openssl s_client with the agent's suite; `lines` are sent, then the output is collected
// until `expected` appears.
struct Client {
    std::unique_ptr<Subprocess> process;
    // The suite belongs to TLS 1.2 and `-cipher` does not govern TLS 1.3, hence `-tls1_2`.
    // `-quiet` keeps session details out of the output but also makes s_client ignore the end of
    // its input; `-no_ign_eof` undoes that second effect. The input pipe is what write() feeds.
    Client(std::uint16_t port, const std::string& keyHex) {
        process = std::make_unique<Subprocess>(
            std::vector<std::string>{"openssl", "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(port), "-psk", keyHex,
                                     "-psk_identity", "tatrqn-jvafe", "-cipher",
                                     "PSK-AES128-GCM-SHA256", "-tls1_2", "-quiet", "-no_ign_eof"},
            SubprocessOptions{.input = true});
    }
};

TEST(AgentProgram, PrintsItsDetailsAndAnswersAPairedClient) {
    Agent agent;
    agent.waitUntilReady();
    // Three groups of four and two dashes make 14. The check is fatal because the next lines index
    // into the string.
    ASSERT_EQ(agent.code.size(), 14u) << agent.code;
    EXPECT_EQ(agent.code[4], '-');
    EXPECT_EQ(agent.code[9], '-');
    EXPECT_EQ(agent.port, agent.preferredPort);
    EXPECT_NE(agent.process->output().find("ICMP: "), std::string::npos);
    EXPECT_NE(agent.process->output().find("traceroute: "), std::string::npos);
    EXPECT_NE(agent.process->output().find("Adresse: "), std::string::npos);
    auto [soft, hard] = openFileLimits(agent.process->pid());
    // Without this, a limits file that could not be read would pass the comparison below as "" ==
    // "".
    EXPECT_FALSE(hard.empty());
    EXPECT_EQ(soft, hard) << "the agent raises its descriptor limit to the hard one";

    // The handshake succeeds only if the agent derives the same key from the code as Python does.
    Client client(agent.port, independentKeyHex(agent.code));
    client.process->write("{\"cmd\":\"hello\",\"id\":\"1\"}\n");
    // The version is the last field of the reply, so once it has arrived the whole object can be
    // compared.
    ASSERT_TRUE(client.process->waitForOutput("\"version\":1}")) << client.process->output();
    // Compared as exact text, so field order counts too. The name comes from the agent's own
    // output and the system text from this process, which runs on the same machine.
    std::string expected = "{\"event\":\"hello\",\"id\":\"1\",\"name\":\"" + agent.name +
                           "\",\"requests\":[\"trace\",\"arp\"],\"system\":\"" +
                           korvel::platform::SystemInfo::versionText() + "\",\"version\":1}";
    EXPECT_NE(client.process->output().find(expected), std::string::npos)
        << client.process->output();

    client.process->write(
        "{\"cmd\":\"trace\",\"host\":\"127.0.0.1\",\"id\":\"t1\",\"maxHops\":3,\"mode\":\"udp\"}"
        "\n");
    // "done" is awaited first, so that the target and hop events looked for below have had their
    // chance to arrive.
    ASSERT_TRUE(client.process->waitForOutput("{\"event\":\"done\",\"id\":\"t1\"}",
                                              std::chrono::seconds(30)))
        << client.process->output();
    const auto& out = client.process->output();
    auto target = out.find("\"event\":\"target\"");
    auto hop = out.find("\"event\":\"hop\"");
    // Both must be found before their order is compared: npos is the largest value, so a missing
    // hop would otherwise count as coming after the target.
    ASSERT_NE(target, std::string::npos) << out;
    ASSERT_NE(hop, std::string::npos) << out;
    EXPECT_LT(target, hop);
    EXPECT_NE(out.find("\"address\":\"127.0.0.1\""), std::string::npos) << out;
}

TEST(AgentProgram, AWrongCodeFailsTheHandshakeAndTheAgentKeepsRunning) {
    Agent agent;
    agent.waitUntilReady();
    // Port, identity and suite are the same as for a paired client; the key alone differs.
    Client intruder(agent.port, independentKeyHex("ZZZZ-ZZZZ-ZZZZ"));
    intruder.process->write("{\"cmd\":\"hello\",\"id\":\"1\"}\n");
    // s_client has to end by itself here, since its input stays open. A timeout gives an empty
    // status and fails the next check.
    auto status = intruder.process->waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(intruder.process->output().find("\"event\""), std::string::npos);

    // The same agent process must still answer, which shows that the failed handshake cost one
    // connection and not the listener.
    Client friendly(agent.port, independentKeyHex(agent.code));
    friendly.process->write("{\"cmd\":\"hello\",\"id\":\"2\"}\n");
    EXPECT_TRUE(friendly.process->waitForOutput("\"version\":1}")) << friendly.process->output();
}

TEST(AgentProgram, ASecondStartShowsTheFirstAndExitsAtOnce) {
    Agent agent;
    agent.waitUntilReady();
    auto started = std::chrono::steady_clock::now();
    // Inherits the directories of the running agent, whose environment settings are still in
    // force.
    Subprocess second({kProgram, "--headless"});
    auto status = second.waitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << second.output();
    EXPECT_EQ(*status, 0);
    // The wait above allows 10 seconds but the limit is 3, so a slow exit is reported as slow and
    // not as a missing status.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(agent.process->waitForOutput("Eine weitere Instanz wurde gestartet"))
        << agent.process->output();
}

TEST(AgentProgram, KeepsItsCodeAcrossRestartsAndRegeneratesOnRequest) {
    // Outlives all the runs below, so each start finds what the one before it left behind.
    TempDir shared;
    ScopedEnv home("HOME", shared.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (shared.path() / "config").string());
    // One full life of the agent: start, wait for its status, SIGTERM, clean exit. Returns its
    // whole output and the code it leaves behind.
    auto runOnce = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {kProgram, "--headless", "--port",
                                         std::to_string(freePort())};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Subprocess agent(argv);
        // A switched-off agent reports "Status: aus" and not "bereit", so the text to wait for
        // depends on the arguments.
        bool disabled = std::find(extra.begin(), extra.end(), "--disable") != extra.end();
        EXPECT_TRUE(agent.waitForOutput(disabled ? "Status: aus" : "Status: bereit",
                                        std::chrono::seconds(30)))
            << agent.output();
        kill(agent.pid(), SIGTERM);
        auto status = agent.waitForExit(std::chrono::seconds(10));
        // Exit code 0 shows that the agent handled SIGTERM. A timeout leaves the optional empty,
        // which is unequal to 0 as well.
        EXPECT_EQ(status, 0) << agent.output();
        EXPECT_NE(agent.output().find("Korvel Agent beendet."), std::string::npos)
            << agent.output();
        // Asked after the agent has ended, so the answer comes from what was stored and not from a
        // running process.
        auto code = shownCode();
        EXPECT_EQ(agent.output().find(code), std::string::npos) << agent.output();
        return std::pair(agent.output(), code);
    };
    auto first = runOnce({}).second;
    auto second = runOnce({}).second;
    EXPECT_EQ(first.size(), 14u) << first;
    EXPECT_EQ(first, second);
    auto third = runOnce({"--regenerate-code"}).second;
    EXPECT_NE(third, first);

    auto disabled = runOnce({"--disable"}).first;
    EXPECT_NE(disabled.find("Status: aus"), std::string::npos) << disabled;
    // While switched off the agent listens nowhere, so it has no port to print.
    EXPECT_EQ(disabled.find("Port: "), std::string::npos) << disabled;
    auto enabled = runOnce({"--enable"}).first;
    EXPECT_NE(enabled.find("Port: "), std::string::npos) << enabled;
}

// The code lives in the desktop keyring when one is unlocked; one kept in a file while there
// was none moves into it at the next start, unchanged.
TEST(AgentProgram, KeepsItsCodeInTheKeyringAndMovesAFileCodeIntoIt) {
    if (auto reason = SecretServiceSession::unavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    SecretServiceSession session;
    auto runOnce = [&] {
        Subprocess agent({kProgram, "--headless", "--port", std::to_string(freePort())});
        EXPECT_TRUE(agent.waitForOutput("Status: bereit", std::chrono::seconds(30)))
            << agent.output();
        kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.waitForExit(std::chrono::seconds(10)), 0) << agent.output();
        return agent.output();
    };
    // The keyring has not been started yet, so this run has to fall back to a file.
    auto withoutKeyring = runOnce();
    EXPECT_NE(withoutKeyring.find("Kopplungscode gespeichert in " +
                                  (session.home() / "config" / "korvel-agent").string() +
                                  " (kein Secret Service"),
              std::string::npos)
        << withoutKeyring;
    auto fileCode = shownCode();
    // Secrets are filed under "own:" and the agent's network name; the keyring lookup and the file
    // name below both need this exact key.
    auto account = "own:" + lineValue(withoutKeyring, "Name im Netz: ");

    session.startKeyring();
    auto moved = runOnce();
    EXPECT_NE(moved.find("Kopplungscode gespeichert im Schlüsselbund (Secret Service)"),
              std::string::npos)
        << moved;
    EXPECT_NE(moved.find("ist jetzt im Schlüsselbund; die Datei ist gelöscht."), std::string::npos)
        << moved;
    // Reads the keyring directly, so the move is confirmed without relying on the agent's own
    // message.
    EXPECT_EQ(session.lookup("korvel-agent", account), fileCode);
    EXPECT_FALSE(std::filesystem::exists(session.home() / "config" / "korvel-agent" /
                                         korvel::platform::FileSecretStore::fileName(account)));
    EXPECT_EQ(shownCode(), fileCode);

    // With the file gone there is nothing left to move, so the message must not come a second
    // time.
    auto fromKeyring = runOnce();
    EXPECT_EQ(fromKeyring.find("ist jetzt im Schlüsselbund"), std::string::npos) << fromKeyring;
    EXPECT_EQ(shownCode(), fileCode);
}

TEST(AgentProgram, TellsTheServiceManagerItIsReadyAndPingsTheWatchdogWhileItRuns) {
    // The socket and the variables must exist before the Agent does, because the child reads them
    // from its inherited environment.
    NotifySocket manager;
    ScopedEnv socket("NOTIFY_SOCKET", manager.path().string());
    // In microseconds, so the watchdog period is 0.4 seconds.
    ScopedEnv watchdog("WATCHDOG_USEC", "400000");
    // Left unset because a value would have to be the child's process ID, which is not known
    // before the start.
    ScopedEnv watchdogPid("WATCHDOG_PID", std::nullopt);
    Agent agent;
    agent.waitUntilReady();
    int ready = 0;
    // Each receive goes through here, so a READY=1 that turns up at a later point is still counted
    // by the last check. A timeout gives nullopt.
    auto next = [&](std::chrono::milliseconds timeout) {
        auto message = manager.receive(timeout);
        if (message == "READY=1") ++ready;
        return message;
    };
    // READY=1 once, among the first pings.
    for (int i = 0; i < 20 && ready == 0; ++i) next(std::chrono::seconds(2));
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(next(std::chrono::seconds(2)), "WATCHDOG=1");

    // A process whose loops stand still sends nothing; once it runs again, it pings again.
    ASSERT_EQ(::kill(agent.process->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Throws away pings sent before the stop took effect; one of them would look like a sign of
    // life below.
    manager.drain();
    // One second covers more than two watchdog periods of 0.4 seconds, so a process still pinging
    // would be heard.
    EXPECT_EQ(next(std::chrono::seconds(1)), std::nullopt);
    ASSERT_EQ(::kill(agent.process->pid(), SIGCONT), 0);
    EXPECT_EQ(next(std::chrono::seconds(2)), "WATCHDOG=1");

    agent.process->stop();
    std::optional<std::string> last;
    while (auto message = next(std::chrono::seconds(2))) last = message;
    // Pings may still come before the end, so messages are read until two seconds of silence, and
    // the last one counts.
    EXPECT_EQ(last, "STOPPING=1");
    EXPECT_EQ(ready, 1) << "ready only once";
}

TEST(AgentProgram, HelpExplainsTheOptions) {
    auto result = runProgram({kProgram, "--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* option : {"--headless", "--regenerate-code", "--enable", "--disable", "--port",
                               "--show-code", "--watch", "--every", "--on-change"}) {
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
    }
    // The two switches contradict each other, so the command line is refused as a whole.
    auto bad = runProgram({kProgram, "--enable", "--disable"});
    EXPECT_NE(bad.exitCode, 0);
}

TEST(AgentProgram, RefusesAWatchItCannotRunBeforeStarting) {
    TempDir home;
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // The two intervals fail differently: "5s" is understood but too short, while "1d" is not
    // accepted as an interval at all.
    const Case cases[] = {
        {{"--watch", "10.0.0.0/16"}, "Das Netz „10.0.0.0/16“ ist zu groß"},
        {{"--watch", "10.0.0.0/24", "--every", "5s"}, "Das Intervall „5s“ ist zu kurz"},
        {{"--watch", "10.0.0.0/24", "--every", "1d"}, "Das Intervall „1d“ ist ungültig"},
        {{"--watch", "10.0.0.0/24", "--on-change", "/nonexistent/hook"},
         "Das Programm „/nonexistent/hook“ für --on-change wurde nicht gefunden"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> argv{kProgram, "--headless", "--port", std::to_string(freePort())};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        // The time limit ends the test should the agent accept the arguments and keep running.
        auto result = runProgram(argv, {}, std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find("korvel-agent: " + test.says), std::string::npos)
            << result.output;
        // The newline matters: it picks out the heading printed at a start, not other lines that
        // begin with the same words.
        EXPECT_EQ(result.output.find("Korvel Agent\n"), std::string::npos) << "never started";
    }

    // The settings file's watch is checked the same way.
    std::filesystem::create_directories(home.path() / "config" / "korvel-agent");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the agent reads it.
    std::ofstream(home.path() / "config" / "korvel-agent" / "settings.json")
        << R"({"watch.networks": ["192.168.1.0/24"], "watch.every": "2m30s"})";
    // No `--watch` is given, so the rejected interval can only come from the settings file.
    auto result = runProgram({kProgram, "--headless", "--port", std::to_string(freePort())}, {},
                             std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_NE(result.output.find("Das Intervall „2m30s“ ist ungültig"), std::string::npos)
        << result.output;
}

}  // namespace
