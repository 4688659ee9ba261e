#!/usr/bin/python3
# Stand-in for the desktop's notification service on the session bus: owns
# org.freedesktop.Notifications and prints each Notify call as one JSON line.
import ctypes
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
IFACE = 'org.freedesktop.Notifications'


class Notifications(dbus.service.Object):
    count = 0

    @dbus.service.method(IFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        Notifications.count += 1
        print(json.dumps({'app': str(app), 'replaces': int(replaces), 'icon': str(icon), 'summary': str(summary),
                          'body': str(body), 'actions': [str(a) for a in actions], 'timeout': int(timeout)}), flush=True)
        return Notifications.count

    @dbus.service.method(IFACE, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['body']

    @dbus.service.method(IFACE, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('stand-in', 'brimble-tests', '1.0', '1.2')


bus = dbus.SessionBus()
name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
Notifications(bus, '/org/freedesktop/Notifications')
print('ready', flush=True)
# The bindings' own loop would need another package; GLib's loop runs the same context.
glib = ctypes.CDLL('libglib-2.0.so.0')
glib.g_main_loop_new.restype = ctypes.c_void_p
glib.g_main_loop_run.argtypes = [ctypes.c_void_p]
glib.g_main_loop_run(glib.g_main_loop_new(None, 0))
sys.exit(0)
