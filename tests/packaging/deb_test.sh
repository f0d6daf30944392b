#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package as built from a configured build tree (its programs already built): its
# contents and control fields, the programs run from an unpacked root, and lintian without
# errors. Usage: deb_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for program in cpack dpkg-deb dpkg-shlibdeps lintian; do
    command -v "$program" >/dev/null || fail "$program is missing (scripts/install-deps installs it)"
done

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not build the package"
fi
deb=$(find "$work/out" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || fail "no .deb in $work/out"
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for path in \
    /usr/bin/korvel-agent \
    /usr/bin/korvel \
    /usr/lib/korvel/korvel-keyring.so \
    /usr/lib/korvel/korvel-dnssd.so \
    /usr/lib/systemd/system/korvel-agent.service \
    /usr/lib/sysctl.d/60-korvel-agent.conf \
    /usr/share/applications/korvel-agent.desktop \
    /usr/share/icons/hicolor/scalable/apps/korvel-agent.svg \
    /usr/share/man/man1/korvel-agent.1.gz \
    /usr/share/man/man1/korvel.1.gz \
    /usr/share/doc/korvel-agent/copyright \
    /usr/share/doc/korvel-agent/changelog.Debian.gz; do
    grep -qx "$path" "$work/contents" || fail "$path is not in the package"
done

# Dependencies computed from the programs' libraries, plus the traceroute the agent runs.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libssl3 libsecret-1-0 libqt6core6 libavahi-client3 libsystemd0 traceroute; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library"
done

dpkg-deb -x "$deb" "$work/root"
unit="$work/root/usr/lib/systemd/system/korvel-agent.service"
grep -qx 'ExecStart=/usr/bin/korvel-agent --headless' "$unit" ||
    fail "unit: $(grep ExecStart "$unit")"
grep -qx 'StateDirectory=korvel-agent' "$unit" || fail "unit: no StateDirectory"
grep -qx 'Type=notify' "$unit" || fail "unit: not Type=notify"
grep -q '^WatchdogSec=' "$unit" || fail "unit: no WatchdogSec"
grep -q 'gc_thresh3' "$work/root/usr/lib/sysctl.d/60-korvel-agent.conf" || fail "sysctl: no gc_thresh3"
entry="$work/root/usr/share/applications/korvel-agent.desktop"
grep -qx 'Exec=korvel-agent' "$entry" || fail "desktop entry: Exec"
grep -qx 'Icon=korvel-agent' "$entry" || fail "desktop entry: Icon"

# The programs run from where the package puts them.
help=$("$work/root/usr/bin/korvel-agent" --help) || fail "korvel-agent --help failed"
[[ "$help" == *"--show-code"* ]] || fail "korvel-agent --help: $help"
"$work/root/usr/bin/korvel" --help >/dev/null || fail "korvel --help failed"
# The keyring module is found next to the program that loads it: a command that needs a pairing
# code looks in the code store (and stops there, with no code and no connection made).
loaded=$(LD_DEBUG=files KORVEL_CODE= XDG_CONFIG_HOME="$work/config" \
    "$work/root/usr/bin/korvel" hello --agent 127.0.0.1:9 2>&1 || true)
[[ "$loaded" == *"$work/root/usr/"*"lib/korvel/korvel-keyring.so"* ]] ||
    fail "korvel did not load the keyring module from the package"

# lintian: errors fail the test, warnings are listed.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then
    fail "lintian reports errors"
fi
echo "ok"
