// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/AgentWatch.h"

#include "AgentKit/watch/ChangeRecord.h"
#include "Common/text/VisibleText.h"
#include "platform/system/Journal.h"

#include <syslog.h>

namespace korvel {
namespace {

std::string intervalText(std::chrono::seconds interval) {
    auto count = interval.count();
    // A larger unit is used only when it divides evenly: 7200 gives "2h", 5400 gives "90m" and 90
    // gives "90s".
    if (count % 3600 == 0) return std::to_string(count / 3600) + "h";
    if (count % 60 == 0) return std::to_string(count / 60) + "m";
    return std::to_string(count) + "s";
}

}  // namespace

std::string watchSummary(const WatchPlan& plan) {
    std::string networks;
    for (const auto& network : plan.networks) {
        networks += (networks.empty() ? "" : ", ") + network.description();
    }
    return networks + " alle " + intervalText(plan.every);
}

Expected<std::optional<WatchSetup>, WatchOptionError> watchSetup(const WatchChoices& commandLine,
                                                                 const WatchChoices& settings) {
    // The network lists are not merged: one network on the command line replaces the whole list
    // from the settings, while the interval may still come from there.
    const auto& networks = commandLine.networks.empty() ? settings.networks : commandLine.networks;
    auto every = commandLine.every ? commandLine.every : settings.every;
    auto onChange = commandLine.onChange ? commandLine.onChange : settings.onChange;
    // A missing interval is passed on as empty text, which leaves its meaning to makeWatchPlan.
    auto plan = makeWatchPlan(networks, every.value_or(""));
    if (!plan) return plan.error();
    // No network is a success without a setup, not an error. The command is not parsed in that
    // case, so a malformed one goes unreported.
    if (plan->networks.empty()) return std::optional<WatchSetup>();
    WatchSetup setup{*plan, std::nullopt};
    if (onChange) {
        auto command = ChangeHook::parse(*onChange);
        if (!command) return command.error();
        setup.onChange = *command;
    }
    return std::optional<WatchSetup>(std::move(setup));
}

AgentWatch::AgentWatch(platform::Runtime& runtime, const WatchSetup& setup,
                       std::filesystem::path historyDirectory, Output output)
    : feed_(output.feed) {
    // The hook and the notifier must be created before the callback below, which copies their
    // pointers; made later, they would be captured as null.
    if (setup.onChange) {
        hook_ = ChangeHook::create(runtime, *setup.onChange, ChangeHook::defaultTimeout,
                                   output.printProblem);
    }
    if (output.notifications) notifier_ = ChangeNotifier::create(runtime);
    NetworkWatch::Hooks hooks;
    // The callback holds its own shared pointers and copies, not `this`, so it does not depend on
    // the lifetime of the AgentWatch.
    hooks.onChange = [output, hook = hook_, notifier = notifier_](const WatchChange& change) {
        if (output.journal) {
            platform::Journal::send(ChangeRecord::line(change), LOG_NOTICE,
                                    ChangeRecord::journalFields(change));
        } else {
            output.printLine(ChangeRecord::line(change));
        }
        if (notifier) notifier->post(change);
        if (hook) hook->post(change);
        if (output.metrics) output.metrics->changeReported(change);
        if (output.feed) output.feed->publish(change);
    };
    // Without metrics onRound stays unset.
    if (output.metrics) {
        hooks.onRound = [metrics = output.metrics](const NetworkWatch::Round& round) {
            metrics->roundFinished(round);
        };
    }
    hooks.onProblem = output.printProblem;
    watch_ = std::make_shared<NetworkWatch>(runtime, setup.plan, std::move(historyDirectory),
                                            std::move(hooks));
    // The feed learns the plan before the watch starts, so no change can be published ahead of it.
    if (feed_) feed_->started(setup.plan);
    watch_->start();
}

AgentWatch::~AgentWatch() {
    // The source of the changes is stopped before their receivers, and the feed is told last. Only
    // the watch exists in every setup; the other three may be null.
    watch_->stop();
    if (hook_) hook_->stop();
    if (notifier_) notifier_->stop();
    if (feed_) feed_->stopped();
}

std::string AgentWatch::startLine() const {
    // A directory name may contain control characters, so it is made visible before it goes into
    // the line.
    return "Beobachtet " + watchSummary(watch_->plan()) + "; Verlauf in " +
           UnicodeText::visible(watch_->history().directory().string()) + ".";
}

}  // namespace korvel
