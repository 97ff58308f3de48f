"""A fake tray for the status icon tests: a StatusNotifierWatcher on a given (private) bus.

    fake_tray.py ADDRESS RECORD_FILE

Owns org.kde.StatusNotifierWatcher on the bus at ADDRESS, writes each
RegisterStatusNotifierItem call as one JSON line {"sender", "service"} to RECORD_FILE
before it answers, and prints "ready" once it owns the name. Runs until killed. The
tests themselves play the tray's host: they read the item's properties and click its
menu with plain blocking calls.
"""

import json
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


class FakeWatcher(dbus.service.Object):
    def __init__(self, bus, record_path):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.record_path = record_path

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        with open(self.record_path, "a", encoding="utf-8") as record:
            record.write(json.dumps({"sender": str(sender), "service": str(service)}) + "\n")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass


def main():
    address, record_path = sys.argv[1:]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher = FakeWatcher(bus, record_path)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del watcher, name


if __name__ == "__main__":
    main()
