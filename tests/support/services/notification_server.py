#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A minimal desktop notification server for tests: owns org.freedesktop.Notifications on the
# bus at argv[1], lists the capabilities in argv[2] (comma-separated), and prints each Notify
# call as one JSON line ("app", "summary", "body") on standard output.
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
capabilities = [c for c in sys.argv[2].split(",") if c] if len(sys.argv) > 2 else []


class Server(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last = 0

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return capabilities

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("korvel-test", "korvel", "1", "1.2")

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        print(json.dumps({"app": str(app), "summary": str(summary), "body": str(body)}),
              flush=True)
        self.last += 1
        return self.last


name = dbus.service.BusName(INTERFACE, bus)
server = Server()
print("ready", flush=True)
GLib.MainLoop().run()
