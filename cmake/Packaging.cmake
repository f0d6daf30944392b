# SPDX-License-Identifier: Apache-2.0
# What `make install` and the Debian package (`make deb`, CPack) install besides the programs:
# the systemd unit and sysctl drop-in, the desktop entry and icon, man pages and the Debian
# documentation files.
include(GNUInstallDirs)

set(KORVEL_PACKAGE korvel-agent)
set(korvel_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KORVEL_PACKAGE})
set(korvel_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(korvel_generated ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${korvel_generated})

install(CODE "set(KORVEL_UNIT_TEMPLATE \"${korvel_packaging}/korvel-agent.service.in\")
  set(KORVEL_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/WriteServiceUnit.cmake)
install(FILES ${korvel_packaging}/60-korvel-agent.conf DESTINATION lib/sysctl.d)
install(FILES ${korvel_packaging}/korvel-agent.desktop
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/agent_app/desktop/icons/korvel-agent.svg
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)

# Debian wants man pages and the changelog compressed, reproducibly (gzip -n: no name or time).
function(korvel_gzip source target)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${target} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
foreach(page korvel-agent.1 korvel.1)
  korvel_gzip(${korvel_packaging}/${page} ${korvel_generated}/${page}.gz)
  install(FILES ${korvel_generated}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
korvel_gzip(${korvel_packaging}/changelog ${korvel_generated}/changelog.Debian.gz)
install(FILES ${korvel_generated}/changelog.Debian.gz ${korvel_packaging}/copyright
  ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${korvel_doc_dir})

# CPack installs what is built and builds nothing itself: `make deb` builds the two programs,
# and the package test runs in a tree whose programs the test run has built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KORVEL_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A Debian revision: the package is not native, so its changelog is changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT
  "Korvel Agent maintainers <maintainers@users.noreply.c-seed-1c2c680a.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries come from dpkg-shlibdeps; these are the programs the agent runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "traceroute")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
# The first line is the synopsis; CPack indents the rest and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "network agent for Korvel clients: traceroute and ARP table
The Korvel Agent lets paired Korvel clients run a traceroute and read the IPv4
ARP table (after an ICMP sweep of a network of at most /20) from this
machine's point of view. Clients find it by DNS-SD and connect with TLS 1.2
using a key derived from a 12-character pairing code.

The package holds the agent (tray icon and window on a desktop, or a headless
systemd service), the korvel command-line client with its probing and
addressing tools, and a sysctl drop-in that permits ICMP ping sockets.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${korvel_packaging}/debian/postinst ${korvel_packaging}/debian/prerm
  ${korvel_packaging}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
