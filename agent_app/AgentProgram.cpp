// SPDX-License-Identifier: Apache-2.0
#include "agent_app/AgentProgram.h"

#include "AgentKit/pairing/AgentKeychain.h"
#include "AgentKit/registry/AgentRequests.h"
#include "agent_app/core/AgentHost.h"
#include "agent_app/core/AgentWatch.h"
#include "agent_app/core/ChildProcesses.h"
#include "agent_app/core/PairingCodeStore.h"
#include "agent_app/core/ShowCode.h"
#include "agent_app/desktop/DesktopFrontEnd.h"
#include "agent_app/desktop/DesktopIcons.h"
#include "agent_app/desktop/DisplayCheck.h"
#include "agent_app/headless/HeadlessReporter.h"
#include "platform/http/MetricsServer.h"
#include "platform/storage/AutostartEntry.h"
#include "platform/storage/SecretStore.h"
#include "platform/storage/SettingsFile.h"
#include "platform/system/Journal.h"
#include "platform/system/OpenFileLimit.h"
#include "platform/system/ServiceManager.h"
#include "platform/system/SingleInstance.h"
#include "platform/system/SystemInfo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <asio/signal_set.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

namespace korvel {
namespace {

constexpr const char* kApplicationId = "korvel-agent";
constexpr const char* kEnabledKey = "agent.enabled";
constexpr const char* kToolkitKey = "agent.toolkit";

// Runs `work` on the Qt main thread.
void postToMain(std::function<void()> work) {
    // Late reports after the event loop is gone are dropped.
    if (auto* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    }
}

std::filesystem::path ownProgram() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("korvel-agent") : path;
}

std::string ownAccount(const std::string& name) {
    return "own:" + name;
}

AgentHostEnvironment makeEnvironment(
    platform::Runtime& runtime, const std::string& name, PairingCodeStore& codes,
    platform::SettingsFile& settings, const platform::AutostartEntry& autostart,
    const AgentOptions& options, std::shared_ptr<AgentMetrics> metrics,
    std::shared_ptr<WatchFeed> watchFeed,
    std::function<void(const AgentServer::Advertisement&)> onAdvertisement) {
    AgentHostEnvironment environment;
    environment.name = name;
    environment.postToMain = postToMain;
    // The code was read when the store opened; the host asks for its own account only.
    environment.readCode = [&codes](const std::string& account) {
        return account == codes.account() ? codes.storedCode() : std::nullopt;
    };
    environment.writeCode = [&codes](const std::string& code, const std::string& account) {
        codes.write(code, account);
    };
    environment.readEnabled = [&settings] { return settings.boolValue(kEnabledKey); };
    environment.writeEnabled = [&settings](bool value) { settings.setBool(kEnabledKey, value); };
    environment.readToolkitAllowed = [&settings] { return settings.boolValue(kToolkitKey); };
    environment.writeToolkitAllowed = [&settings](bool value) {
        settings.setBool(kToolkitKey, value);
    };
    auto toolkit = std::make_shared<ToolkitSwitch>();
    environment.toolkit = toolkit;
    environment.loginItemEnabled = [&autostart] { return autostart.isEnabled(); };
    environment.setLoginItem = [&autostart](bool value) { return autostart.setEnabled(value); };
    // The runners are made once and shared by every server the host makes.
    auto requests = agentRequests(runtime, std::move(watchFeed));
    auto preferredPort = options.preferredPort;
    environment.makeServer = [&runtime, requests, toolkit, preferredPort, metrics, onAdvertisement](
                                 const std::string& name, const std::string& code,
                                 std::function<void(const AgentServer::Status&)> onChange) {
        AgentServer::Options serverOptions;
        serverOptions.requests = requests;
        serverOptions.toolkit = toolkit;
        serverOptions.preferredPort = preferredPort;
        if (metrics) {
            serverOptions.onHandshakeFailed = [metrics] { metrics->handshakeFailed(); };
            serverOptions.onRequestEnded = [metrics](AgentRequest::Command command,
                                                     RequestOutcome outcome) {
                metrics->requestEnded(command, outcome);
            };
        }
        serverOptions.onAdvertisement =
            [onAdvertisement](const AgentServer::Advertisement& advertisement) {
                postToMain([onAdvertisement, advertisement] { onAdvertisement(advertisement); });
            };
        return AgentServer::create(runtime, name, code, std::move(serverOptions),
                                   std::move(onChange));
    };
    return environment;
}

// The window needs a display; without one (a server, an SSH session) the agent runs headless,
// and so it does when the display named does not answer.
bool useDisplay(const AgentOptions& options) {
    if (options.headless) return false;
    auto display = DisplayCheck::run([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (display.state == DisplayCheck::State::unreachable) {
        std::cerr << "korvel-agent: die Anzeige " << display.name
                  << " antwortet nicht; der Agent läuft ohne Fenster." << std::endl;
    }
    return display.state == DisplayCheck::State::reachable;
}

DesktopFacts desktopFacts(const ProbingPermissions& permissions) {
    DesktopFacts facts;
    if (permissions.tracerouteSandboxed) {
        facts.trace = TraceAvailability::sandboxed;
    } else if (!permissions.tracerouteAvailable) {
        facts.trace = TraceAvailability::missing;
    }
    return facts;
}

}  // namespace

int showStoredCode() {
    auto store = platform::openUserSecretStore(AgentKeychain::service);
    CodeSources sources{ownAccount(platform::SystemInfo::computerName()), store.get(),
                        kServiceStateDirectory, ::getuid()};
    return showCode(sources, std::cout, std::cerr);
}

namespace {

// The front end: a QApplication with window and tray where a display answers, a
// QCoreApplication otherwise.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, bool desktop) {
    if (!desktop) return std::make_unique<QCoreApplication>(argc, argv);
    auto gui = std::make_unique<QApplication>(argc, argv);
    gui->setQuitOnLastWindowClosed(false);  // the agent lives on in the tray
    gui->setWindowIcon(DesktopIcons::appIcon());
    gui->setDesktopFileName(kApplicationId);  // the Wayland app id and the .desktop file
    return gui;
}

// What the options and the settings file ask for beyond the host's own settings.
struct StartChoices {
    std::optional<WatchSetup> watch;
    std::optional<platform::MetricsServer::Address> metricsAddress;
};

// Stores the switches given on the command line and checks the watch and metrics options. On
// failure the reason is printed and the program's exit status returned.
Expected<StartChoices, int> settleOptions(platform::SettingsFile& settings,
                                          const AgentOptions& options) {
    auto store = [&settings](const char* key, const std::optional<bool>& value) {
        if (!value || settings.setBool(key, *value)) return true;
        std::cerr << "korvel-agent: die Einstellung konnte nicht gespeichert werden: "
                  << settings.path().string() << std::endl;
        return false;
    };
    if (!store(kEnabledKey, options.enable) || !store(kToolkitKey, options.allowToolkit)) return 1;

    WatchChoices watchSettings{
        settings.stringList("watch.networks").value_or(std::vector<std::string>{}),
        settings.stringValue("watch.every"), settings.stringValue("watch.onChange")};
    auto watchWanted = watchSetup({options.watch, options.every, options.onChange}, watchSettings);
    if (!watchWanted) {
        std::cerr << "korvel-agent: " << watchWanted.error().text << std::endl;
        return 2;
    }
    StartChoices choices{*watchWanted, std::nullopt};
    if (options.metrics) {
        auto parsed = platform::MetricsServer::parseAddress(*options.metrics);
        if (!parsed) {
            std::cerr << "korvel-agent: " << parsed.error() << std::endl;
            return 2;
        }
        choices.metricsAddress = *parsed;
    }
    return choices;
}

// Serves the metrics page and keeps the client count current; nothing when it cannot listen.
std::unique_ptr<platform::MetricsServer> startMetrics(
    const platform::MetricsServer::Address& address, std::shared_ptr<AgentMetrics> metrics,
    AgentHost& host) {
    auto started =
        platform::MetricsServer::start(address, [metrics] { return metrics->exposition(); });
    if (!started) {
        std::cerr << "korvel-agent: " << started.error() << std::endl;
        return nullptr;
    }
    auto server = std::move(started.value());
    std::cout << "Metriken: http://"
              << (address.host.find(':') != std::string::npos ? "[" + address.host + "]"
                                                              : address.host)
              << ":" << server->port() << "/metrics" << std::endl;
    host.observe([&host, metrics](AgentHost::Property property) {
        if (property == AgentHost::Property::status) {
            metrics->setClientCount(host.status().clientCount);
        }
    });
    return server;
}

// Under systemd (Type=notify): ready once the listener is up, or at once when switched off
// (there is nothing to wait for then).
void announceReadiness(AgentHost& host) {
    auto announced = std::make_shared<bool>(false);
    auto announce = [announced, &host] {
        if (*announced || !(host.status().isRunning || !host.isEnabled())) return;
        *announced = true;
        platform::ServiceManager::notify("READY=1");
    };
    host.observe([announce](AgentHost::Property) { announce(); });
    announce();
}

std::unique_ptr<AgentWatch> startWatch(platform::Runtime& runtime, const WatchSetup& setup,
                                       std::shared_ptr<AgentMetrics> metrics,
                                       std::shared_ptr<WatchFeed> feed) {
    AgentWatch::Output output;
    // Printed on the main thread, so that lines of the watch and of the reporter never mix.
    output.printLine = [](const std::string& line) {
        postToMain([line] { std::cout << line << std::endl; });
    };
    output.printProblem = [](const std::string& line) {
        postToMain([line] { std::cerr << "korvel-agent: " << line << std::endl; });
    };
    output.journal = platform::Journal::standardOutputIsJournal();
    output.metrics = std::move(metrics);
    output.feed = std::move(feed);
    auto watch = std::make_unique<AgentWatch>(runtime, setup,
                                              NetworkWatch::defaultHistoryDirectory(), output);
    std::cout << watch->startLine() << std::endl;
    return watch;
}

// Everything the running agent is made of, in the order it is taken down.
struct RunningAgent {
    std::unique_ptr<platform::ServiceManager::WatchdogPinger> watchdog;
    std::unique_ptr<AgentWatch> watch;
    std::unique_ptr<platform::MetricsServer> metricsServer;
    std::unique_ptr<DesktopFrontEnd> frontEnd;
    std::unique_ptr<HeadlessReporter> reporter;
    std::unique_ptr<AgentHost> host;

    // The watchdog first (systemd sees the stop, not a hang), then the watch and the metrics
    // page, the front end before the host it observes, and the host, whose server's stop is
    // awaited before the traceroute children get their 3 s to end.
    void shutDown() {
        platform::ServiceManager::notify("STOPPING=1");
        watchdog.reset();
        auto server = host ? host->server() : nullptr;
        watch.reset();
        metricsServer.reset();
        frontEnd.reset();
        reporter.reset();
        host.reset();
        if (server) server->port();  // a synchronous hop: the stop posted by the host has run
        waitForNoChildren(std::chrono::seconds(3));
    }
};

}  // namespace

int runAgent(int argc, char** argv, const AgentOptions& options) {
    const auto processStart = std::chrono::system_clock::now();
    // Made before the Qt application and destroyed after it: a late report from an I/O thread
    // finds no application and is dropped (postToMain), while one that ran after the runtime
    // was gone would touch freed sockets.
    auto ownedRuntime = platform::Runtime::sizedForAgent();
    auto& runtime = *ownedRuntime;
    bool desktop = useDisplay(options);
    auto application = makeApplication(argc, argv, desktop);
    // SIGINT/SIGTERM: stop the server (listener closed, clients disconnected, measurements
    // cancelled), let the traceroute children end, then leave the event loop. The set is made
    // before anything is printed: a signal that arrives before the wait below starts is kept
    // by the set, not lost to the default action.
    asio::signal_set stopSignals(runtime.io(), SIGINT, SIGTERM);
    // Every client holds a descriptor; the listener pauses when they run out, but the limit
    // should be the administrator's, not the login shell's default.
    if (auto files = platform::raiseOpenFileLimit(); !files.problem.empty()) {
        std::cerr << "korvel-agent: das Limit offener Dateien bleibt bei "
                  << (files.limit ? std::to_string(*files.limit) : std::string("?")) << ": "
                  << files.problem << std::endl;
    }

    auto settings = platform::SettingsFile::forUser(kApplicationId);
    auto choices = settleOptions(settings, options);
    if (!choices) return choices.error();

    RunningAgent agent;
    platform::SerialQueue instanceQueue("agent_app.Instance", runtime);
    platform::SingleInstance instance(kApplicationId, instanceQueue, [&agent] {
        postToMain([&agent] {
            if (agent.frontEnd) {
                agent.frontEnd->showWindow();
            } else if (agent.reporter) {
                agent.reporter->showRequested();
            }
        });
    });
    if (instance.role() == platform::SingleInstance::Role::secondary) {
        std::cout << "Korvel Agent läuft bereits"
                  << (instance.acknowledged() ? "; die laufende Instanz wurde benachrichtigt."
                                              : ".")
                  << std::endl;
        return 0;
    }

    std::shared_ptr<AgentMetrics> metrics;
    if (choices->metricsAddress) metrics = std::make_shared<AgentMetrics>(processStart);

    auto name = platform::SystemInfo::computerName();
    // Opening may wait for the keyring's unlock prompt; nothing is shown yet.
    PairingCodeStore codes(AgentKeychain::service, ownAccount(name));
    for (const auto& note : codes.notes()) std::cout << note << std::endl;
    platform::AutostartEntry autostart("korvel-agent.desktop", "Korvel Agent", ownProgram());
    // The watch's subscribers: every server's watch runner reads from it; it refuses them while
    // no network is watched.
    auto watchFeed = WatchFeed::create();
    auto environment =
        makeEnvironment(runtime, name, codes, settings, autostart, options, metrics, watchFeed,
                        [&agent](const AgentServer::Advertisement& advertisement) {
                            if (agent.reporter) agent.reporter->advertisementChanged(advertisement);
                        });
    auto permissions = checkProbingPermissions(runtime);
    agent.host = std::make_unique<AgentHost>(std::move(environment));
    AgentHost& host = *agent.host;
    if (options.regenerateCode) host.regenerateCode();
    auto startReporter = [&agent, &host, &permissions] {
        if (agent.reporter) return;
        StatusPacing pacing;
        pacing.after = [](StatusPacing::Clock::duration delay, std::function<void()> work) {
            auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
            QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(work));
        };
        agent.reporter = std::make_unique<HeadlessReporter>(
            host, std::cout, codeVisibilityFor(STDOUT_FILENO), std::move(pacing));
        agent.reporter->printStart(permissions);
    };
    if (desktop) {
        DesktopFacts facts = desktopFacts(permissions);
        if (choices->watch) facts.watch = watchSummary(choices->watch->plan);
        agent.frontEnd = std::make_unique<DesktopFrontEnd>(
            host, facts,
            DesktopFrontEnd::Hooks{[] { QCoreApplication::quit(); },
                                   [&startReporter] {
                                       std::cout << "Das Fenster ist geschlossen; der Agent "
                                                    "läuft weiter. Ein weiterer Start von "
                                                    "korvel-agent zeigt es wieder."
                                                 << std::endl;
                                       startReporter();
                                   }});
        std::cout << "Korvel Agent läuft (Fenster"
                  << (DesktopFrontEnd::trayAvailable() ? " und Symbol im Infobereich" : "") << ")."
                  << std::endl;
    } else {
        startReporter();
    }

    if (choices->metricsAddress) {
        agent.metricsServer = startMetrics(*choices->metricsAddress, metrics, host);
        if (!agent.metricsServer) {
            agent.shutDown();
            return 1;
        }
    }
    announceReadiness(host);
    // The watchdog's pings need both the I/O loop and the main loop to turn.
    if (auto interval = platform::ServiceManager::watchdogInterval()) {
        agent.watchdog = std::make_unique<platform::ServiceManager::WatchdogPinger>(
            runtime, *interval, postToMain);
    }
    if (choices->watch) agent.watch = startWatch(runtime, *choices->watch, metrics, watchFeed);

    stopSignals.async_wait([](const std::error_code& error, int) {
        if (!error) postToMain([] { QCoreApplication::quit(); });
    });
    int status = application->exec();

    std::error_code ignored;
    stopSignals.cancel(ignored);
    agent.shutDown();
    std::cout << "Korvel Agent beendet." << std::endl;
    return status;
}

}  // namespace korvel
