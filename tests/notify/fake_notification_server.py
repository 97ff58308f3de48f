"""A fake freedesktop notification service on a given (private) bus.

    fake_notification_server.py ADDRESS RECORD_FILE [CAPABILITY...]

Owns org.freedesktop.Notifications on the bus at ADDRESS, answers GetCapabilities
with the CAPABILITYs, writes each Notify call's arguments to RECORD_FILE as one JSON
line before it answers, and prints "ready" once it owns the name. Runs until killed.
"""

import itertools
import json
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class FakeNotifications(dbus.service.Object):
    def __init__(self, bus, record_path, capabilities):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record_path = record_path
        self.capabilities = capabilities
        self.ids = itertools.count(1)

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "zarvo tests", "1", "1.2")

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        call = {
            "app_name": str(app_name),
            "replaces_id": int(replaces_id),
            "app_icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(action) for action in actions],
            "hints": {str(key): str(value) for key, value in hints.items()},
            "expire_timeout": int(timeout),
        }
        with open(self.record_path, "a", encoding="utf-8") as record:
            record.write(json.dumps(call) + "\n")
        return next(self.ids)


def main():
    address, record_path, *capabilities = sys.argv[1:]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    server = FakeNotifications(bus, record_path, capabilities)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == "__main__":
    main()
