#!/usr/bin/python3
"""A StatusNotifierWatcher for the desktop test, with a host always there.

  sni_watcher.py serve LOG    owns org.kde.StatusNotifierWatcher on the
                              session bus and appends each registered item
                              ("SERVICE PATH", one a line) to LOG
  sni_watcher.py get PROPERTY reads PROPERTY of the last registered item
  sni_watcher.py call METHOD  calls METHOD(0, 0) on it (Activate, ContextMenu)
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
INTROSPECTION = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
        self.log = log
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A path names an object of the caller; a name, its /StatusNotifierItem.
        if service.startswith("/"):
            item = (sender, service)
        else:
            item = (service, "/StatusNotifierItem")
        self.items.append(item)
        with open(self.log, "a") as log:
            log.write("%s %s %s\n" % (item[0], item[1], sender))
        self.StatusNotifierItemRegistered("%s%s" % item)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems":
                dbus.Array(["%s%s" % item for item in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    # Qt reads the host's presence through an interface that introspects
    # first, and dbus-python's own introspection lists no properties.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    def owner_changed(self, name, old, new):
        if not new:
            self.items = [item for item in self.items if item[0] != name]


def last_item(bus):
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
    items = watcher.Get(WATCHER, "RegisteredStatusNotifierItems",
                        dbus_interface=dbus.PROPERTIES_IFACE)
    if not items:
        sys.exit("no item registered")
    service, _, path = str(items[-1]).partition("/")
    return bus.get_object(service, "/" + path)


def main():
    command, argument = sys.argv[1], sys.argv[2]
    if command == "serve":
        DBusGMainLoop(set_as_default=True)
        bus = dbus.SessionBus()
        name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
        watcher = Watcher(bus, argument)
        GLib.MainLoop().run()
        del name, watcher
    elif command == "get":
        item = last_item(dbus.SessionBus())
        print(item.Get(ITEM, argument, dbus_interface=dbus.PROPERTIES_IFACE))
    elif command == "call":
        item = last_item(dbus.SessionBus())
        getattr(item, argument)(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
