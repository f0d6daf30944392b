// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

class Subprocess;

// A desktop for tests of the GUI program: an X server (Xvfb) on a free display, optionally a
// private session bus, and optionally a tray host: `trayer` (XEmbed system tray) or
// `status-notifier-watcher` (StatusNotifier over D-Bus). Everything it starts stops with it,
// and dies with the test process if that crashes.
class DesktopSession {
  public:
    enum class Tray { none, xembed, statusNotifier };

    // Why such a session cannot run here (a program missing); nothing when it can.
    static std::optional<std::string> unavailableReason(Tray tray);

    // Starts the X server (and the bus and the tray host) and waits until each is ready.
    // Throws std::runtime_error when one does not come up.
    explicit DesktopSession(Tray tray);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    // This process's environment with DISPLAY (and the session bus) of this session, without
    // WAYLAND_DISPLAY: for the programs a test starts in it.
    std::vector<std::string> environment() const;

    // Runs an X or D-Bus tool in the session to its end; its output, or nothing when it fails.
    std::optional<std::string> run(std::vector<std::string> argv) const;

    // The ids of the visible (mapped) windows whose name matches `pattern` (xdotool search).
    std::vector<std::string> visibleWindows(const std::string& pattern) const;
    // Map state of a window as xwininfo reports it ("IsViewable", "IsUnMapped", …).
    std::string mapState(const std::string& window) const;
    // The window that holds `window`, by xwininfo (the root window's id for a top level).
    std::string parentOf(const std::string& window) const;
    std::string rootWindow() const;

    // A PNG of the whole screen (ImageMagick's import).
    void screenshot(const std::string& path) const;

  private:
    std::string display_;
    std::optional<std::string> busAddress_;
    std::unique_ptr<Subprocess> xserver_;
    std::unique_ptr<Subprocess> bus_;
    std::unique_ptr<Subprocess> trayHost_;
};

}  // namespace korvel::test
