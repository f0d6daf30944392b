# SPDX-License-Identifier: Apache-2.0
# Runs at install time: writes the systemd unit with the program's path under the prefix that
# is being installed to (/usr for the Debian package, /usr/local for `make install`).
set(KORVEL_BINDIR "${CMAKE_INSTALL_PREFIX}/${KORVEL_INSTALL_BINDIR}")
file(READ "${KORVEL_UNIT_TEMPLATE}" unit)
string(CONFIGURE "${unit}" unit @ONLY)
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/korvel-agent.service")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${unit}")
