#!/usr/bin/python3
# A stand-in for the desktop's notification service on the tests' private session bus: owns
# org.freedesktop.Notifications and appends every Notify call to RECORD as one JSON line (with
# the id it returned, the actions offered and the sound asked for). It offers actions, and a
# test invokes one as a user's click would with org.rookmail.Test.Invoke(id, action), which
# sends ActionInvoked. Prints "ready" once the name is owned.
#
#   notification-standin.py RECORD
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
TEST = "org.rookmail.Test"


class StandIn(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        notification = self.next_id
        self.next_id += 1
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"id": notification, "app": str(app), "icon": str(icon),
                                  "summary": str(summary), "body": str(body),
                                  "category": str(hints.get("category", "")),
                                  "sound": str(hints.get("sound-name", "")),
                                  "actions": [str(a) for a in actions]}) + "\n")
        return notification

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification, action):
        pass

    @dbus.service.method(TEST, in_signature="us")
    def Invoke(self, notification, action):
        self.ActionInvoked(notification, action)

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ["stand-in", "rook tests", "1", "1.2"]


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    StandIn(bus, sys.argv[1])
    print("ready", flush=True)
    loop = GLib.MainLoop()
    # Ends with the bus: the tests' bus goes when they end.
    bus.call_on_disconnection(lambda *_: loop.quit())
    loop.run()
    del name


if __name__ == "__main__":
    main()
