#!/usr/bin/python3
"""The desktop services of a test session on a private D-Bus session bus, and a client of them.

  desktop_bus.py serve [--file-manager]
                                    a minimal StatusNotifierWatcher (so tray icons register and
                                    their menus can be read), and with --file-manager a file
                                    manager whose ShowItems prints "ShowItems URI"; prints
                                    "ready". Notifications are recorded beside it by dbusmock's
                                    notification_daemon template.
  desktop_bus.py ready              exits 0 once the watcher and a notification daemon are up
  desktop_bus.py items              the registered tray items, one "bus-name/object-path" a line
  desktop_bus.py menu               the newest item's menu: "id<TAB>label" per entry (separators
                                    as "id<TAB>-")
  desktop_bus.py click LABEL        clicks the entry with that label
  desktop_bus.py activate X Y       the item's activation (a left click) at X, Y
  desktop_bus.py secondary X Y      the item's secondary activation (a middle click) at X, Y
  desktop_bus.py item               what the newest item publishes, one "Name=value" a line:
                                    its properties (pixmaps as "WxH:bytes" sizes, the tooltip
                                    as its title), and "IconFile=" the file a GTK icon theme
                                    finds for its icon name with its theme path added, when
                                    there is one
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


def serve(file_manager):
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

    class FileManager(dbus.service.Object):
        def __init__(self):
            self.name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
            super().__init__(bus, "/org/freedesktop/FileManager1")

        @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
        def ShowItems(self, uris, startup_id):
            for uri in uris:
                print(f"ShowItems {uri}", flush=True)

    watcher = Watcher()
    bus.add_signal_receiver(watcher.forget, "NameOwnerChanged", "org.freedesktop.DBus")
    manager = FileManager() if file_manager else None
    print("ready", flush=True)
    GLib.MainLoop().run()


def items(bus):
    watcher = bus.get_object(WATCHER, WATCHER_PATH)
    return [str(i) for i in watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPS)]


def newest_item(bus):
    found = items(bus)
    if not found:
        sys.exit("nenhum ícone registrado")
    name, _, path = found[-1].partition("/")
    return bus.get_object(name, "/" + path), name


def menu_entries(bus):
    item, name = newest_item(bus)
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


def item_lines(bus):
    item, _ = newest_item(bus)
    props = item.GetAll(ITEM, dbus_interface=PROPS)
    lines = []
    for name in sorted(props):
        value = props[name]
        if name.endswith("Pixmap"):
            value = " ".join(f"{int(w)}x{int(h)}:{len(data)}" for w, h, data in value)
        elif name == "ToolTip":
            value = str(value[2])
        elif isinstance(value, dbus.Boolean):
            value = "true" if value else "false"
        lines.append(f"{name}={value}")
    folder, icon = str(props.get("IconThemePath", "")), str(props.get("IconName", ""))
    file = icon_file(folder, icon) if folder and icon else None
    if file:
        lines.append("IconFile=" + file)
    return lines


def icon_file(folder, icon):
    """The file of the icon as tray hosts look it up: the default themes and the item's folder."""
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk

    theme = Gtk.IconTheme.new()
    theme.append_search_path(folder)
    found = theme.lookup_icon(icon, 16, 0)
    return found.get_filename() if found else None


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "serve":
        serve("--file-manager" in sys.argv[2:])
        return
    bus = dbus.SessionBus()
    if command == "ready":
        up = all(bus.name_has_owner(n) for n in (WATCHER, "org.freedesktop.Notifications"))
        sys.exit(0 if up else 1)
    elif command == "items":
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
        # No reply is awaited: an entry that quits the program may end it before it answers.
        menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                   dbus_interface=MENU, ignore_reply=True)
        bus.flush()
    elif command in ("activate", "secondary"):
        item, _ = newest_item(bus)
        method = item.get_dbus_method("Activate" if command == "activate" else "SecondaryActivate",
                                      dbus_interface=ITEM)
        method(int(sys.argv[2]), int(sys.argv[3]))
    elif command == "item":
        for line in item_lines(bus):
            print(line)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
