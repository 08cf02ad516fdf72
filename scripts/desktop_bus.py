#!/usr/bin/python3
"""The desktop services of a test session on a private D-Bus session bus, and a client of them.

  desktop_bus.py serve              a minimal StatusNotifierWatcher (so tray icons register and
                                    their menus can be read); prints "ready". Notifications are
                                    recorded beside it by dbusmock's notification_daemon template.
  desktop_bus.py items              the registered tray items, one "bus-name/object-path" a line
  desktop_bus.py menu               the first item's menu: "id<TAB>label" per entry (separators
                                    as "id<TAB>-")
  desktop_bus.py click LABEL        clicks the entry with that label
  desktop_bus.py secondary X Y      the item's secondary activation (a middle click) at X, Y
"""
import sys
import time

import dbus
import dbus.service

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def serve():
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    class Watcher(dbus.service.Object):
        def __init__(self):
            self.items = []
            self.name = dbus.service.BusName(WATCHER, bus)
            super().__init__(bus, WATCHER_PATH)

        @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            path = service if service.startswith("/") else "/StatusNotifierItem"
            name = sender if service.startswith("/") else service
            self.items.append(f"{name}{path}")
            self.StatusNotifierItemRegistered(f"{name}{path}")

        @dbus.service.method(WATCHER, in_signature="s", out_signature="")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemRegistered(self, item):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierHostRegistered(self, item):
            pass

        @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
        def Get(self, interface, prop):
            return self.GetAll(interface)[prop]

        @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return {
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": True,
                "ProtocolVersion": dbus.Int32(0),
            }

        def forget(self, name, old, new):
            if new == "":
                self.items = [i for i in self.items if not i.startswith(name + "/")]

    watcher = Watcher()
    bus.add_signal_receiver(watcher.forget, "NameOwnerChanged", "org.freedesktop.DBus")
    print("ready", flush=True)
    GLib.MainLoop().run()


def items(bus):
    watcher = bus.get_object(WATCHER, WATCHER_PATH)
    return [str(i) for i in watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPS)]


def first_item(bus):
    found = items(bus)
    if not found:
        sys.exit("nenhum ícone registrado")
    name, _, path = found[0].partition("/")
    return bus.get_object(name, "/" + path), name


def menu_entries(bus):
    item, name = first_item(bus)
    menu_path = item.Get(ITEM, "Menu", dbus_interface=PROPS)
    menu = bus.get_object(name, menu_path)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    entries = []
    for child in layout[2]:
        ident, props = int(child[0]), child[1]
        if props.get("type") == "separator":
            entries.append((ident, None))
        else:
            entries.append((ident, str(props.get("label", ""))))
    return menu, entries


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "serve":
        serve()
        return
    bus = dbus.SessionBus()
    if command == "items":
        for item in items(bus):
            print(item)
    elif command == "menu":
        for ident, label in menu_entries(bus)[1]:
            print(f"{ident}\t{label if label is not None else '-'}")
    elif command == "click":
        menu, entries = menu_entries(bus)
        ident = next((i for i, label in entries if label == sys.argv[2]), None)
        if ident is None:
            sys.exit("entrada não encontrada: " + sys.argv[2])
        menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                   dbus_interface=MENU)
    elif command == "secondary":
        item, _ = first_item(bus)
        item.SecondaryActivate(int(sys.argv[2]), int(sys.argv[3]), dbus_interface=ITEM)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
