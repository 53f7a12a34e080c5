#!/usr/bin/python3
"""The real application as a screen reader and a keyboard-only user meet it.

Usage: tst_accessibility_atspi.py APP USB_SIM

On a private X server (Xvfb) and a private session bus with its own accessibility bus (the
AT-SPI bus launcher and registry, started by D-Bus activation), this test plays the desktop's
StatusNotifierItem host, opens the panel through the status item as the host does after a click,
works it with keys sent through the X server and follows what AT-SPI reports: the tree, the
events a screen reader follows, names, roles and states. The runner runs on the simulated bus,
where the test plugs a camera. Every case is checked and reported; the exit status is 1 if any
failed.
"""

import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

TIMEOUT_S = 20
LOCATION = "0x14100000"
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
WAITING = "Connect the camera \u2014 Connect a Full Spectrum or Monochrome camera."
CONFIGURED = (
    "Ready for inspection \u2014 Camera controls ready. See the inspection app for each camera."
)

failures = []


# at-spi2-core names this role "push button" up to 2.46 (Debian 12) and "button" later.
PUSH_BUTTON = ("push button", "button")

def check(case, condition, detail=""):
    print(("PASS  " if condition else "FAIL  ") + case + ("" if condition else ": " + detail))
    if not condition:
        failures.append(case)
    return condition


def wait_for(done, timeout_s=TIMEOUT_S):
    """Runs the main loop until done() holds; every event the loop handles may change it. The
    timeout only ends a wait that would otherwise never end."""
    expired = []
    timer = GLib.timeout_add(int(timeout_s * 1000), lambda: expired.append(True) or False)
    context = GLib.MainContext.default()
    while not done() and not expired:
        context.iteration(True)
    if not expired:
        GLib.source_remove(timer)
    return done()


def start_private_session(work):
    """Xvfb and a session bus of our own; their addresses go into our environment, which the
    application inherits."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "800x500x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as display:
        os.environ["DISPLAY"] = ":" + display.readline().strip()
    bus = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    # Activation must not find a user's session bus or runtime folder.
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.mkdir(os.environ["XDG_RUNTIME_DIR"], 0o700)
    return [bus, xvfb]


class Watcher:
    """The StatusNotifierWatcher with a host registered, as a desktop's tray provides it."""

    def __init__(self, connection):
        self.connection = connection
        self.items = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        connection.register_object("/StatusNotifierWatcher", info, self._call, self._get, None)
        Gio.bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE, None, None)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            self.items.append(service if service.startswith(":") or "." in service else sender)
        invocation.return_value(None)

    def _get(self, connection, sender, path, interface, name):
        return {
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
            "RegisteredStatusNotifierItems": GLib.Variant("as", self.items),
        }[name]


class Item:
    """The application's status item, read and activated as a host does."""

    def __init__(self, connection, service):
        self.proxy = Gio.DBusProxy.new_sync(
            connection, Gio.DBusProxyFlags.DO_NOT_AUTO_START, None, service,
            "/StatusNotifierItem", "org.kde.StatusNotifierItem", None)
        self.tooltips = 0
        self.proxy.connect("g-signal", self._signal)

    def _signal(self, proxy, sender, name, parameters):
        if name == "NewToolTip":
            self.tooltips += 1

    def get(self, name):
        reply = self.proxy.call_sync(
            "org.freedesktop.DBus.Properties.Get",
            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
            Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    def activate(self):
        self.proxy.call_sync("Activate", GLib.Variant("(ii)", (799, 0)),
                             Gio.DBusCallFlags.NONE, -1, None)


class Events:
    """What a screen reader hears from the application, in order."""

    KINDS = ["window:activate", "window:deactivate", "object:state-changed:focused",
             "object:state-changed:checked", "object:property-change:accessible-name",
             "object:children-changed"]

    def __init__(self):
        self.log = []
        self.listener = Atspi.EventListener.new(self._heard)
        for kind in self.KINDS:
            self.listener.register(kind)

    def _heard(self, event):
        source = event.source
        if source is None:
            return
        try:
            self.log.append((event.type, event.detail1, source.get_name(),
                             source.get_role_name(), source))
        except GLib.Error:
            pass  # gone before we could ask

    def seen(self, kind, name=None, role=None, detail1=None, since=0):
        for heard in self.log[since:]:
            if (heard[0].startswith(kind) and (name is None or heard[2] == name)
                    and (role is None or heard[3] in (role if isinstance(role, tuple) else (role,)))
                    and (detail1 is None or heard[1] == detail1)):
                return heard
        return None


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_process_id() == pid:
            return child
    return None


def children(node):
    # A child that went away while we asked is left out.
    found = (node.get_child_at_index(i) for i in range(node.get_child_count()))
    return [child for child in found if child is not None]


def window(app, name):
    for child in children(app):
        if child.get_name() == name and child.get_state_set().contains(Atspi.StateType.SHOWING):
            return child
    return None


def is_welcome(heard):
    # The panel carries its status as the description; the welcome window has none.
    return heard[3] == "frame" and heard[4].get_description() == ""


def descendants(node):
    for child in children(node):
        yield child
        yield from descendants(child)


def ancestors(node):
    parent = node.get_parent() if node is not None else None
    while parent is not None:
        yield parent
        parent = parent.get_parent()


def key(name):
    subprocess.run(["xdotool", "key", name], check=True)


def after_key(events, key_name, kind, name=None, detail1=None):
    """Presses a key and waits for the event it should cause."""
    mark = len(events.log)
    key(key_name)
    return wait_for(lambda: events.seen(kind, name, detail1=detail1, since=mark))


def press(events, key_name, focused):
    """Presses a key and waits until the named control reports that it has the focus."""
    return after_key(events, key_name, "object:state-changed:focused", focused, 1)


def main():
    app_binary, usb_sim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tando-atspi-")
    processes = start_private_session(work)
    app = None
    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        watcher = Watcher(session)
        # The accessibility bus is up before the application starts, so that it joins at once.
        session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                          GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None)
        Atspi.init()
        events = Events()

        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "Tando"))
        with open(os.path.join(config, "Tando", "TandoCameraCalibration.ini"), "w") as settings:
            settings.write("[General]\nTandoCameraCalibration.completedWelcome.v1=true\n")
        environment = dict(os.environ, XDG_CONFIG_HOME=config,
                           XDG_DATA_HOME=os.path.join(work, "data"),
                           XDG_CACHE_HOME=os.path.join(work, "cache"),
                           TANDO_USB_BACKEND="sim",
                           TANDO_SIM_CONTROL=os.path.join(work, "bus.sock"),
                           QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        app = subprocess.Popen([app_binary, "--allow-outside-applications"], env=environment)

        name = "Tando Camera Helper"
        if not check("the status item registers", wait_for(lambda: watcher.items)):
            return 1
        item = Item(session, watcher.items[0])
        if not check("the application joins the accessibility bus",
                     wait_for(lambda: application(app.pid) is not None)):
            return 1
        tree = application(app.pid)

        # The tray item speaks before the panel is ever opened.
        check("tray item title", item.get("Title") == name, repr(item.get("Title")))
        check("tray item tooltip while waiting",
              wait_for(lambda: item.get("ToolTip")[2] == WAITING), repr(item.get("ToolTip")))

        # Opened from the tray: the panel is a window of the application, activated, and the
        # first row has the focus.
        mark = len(events.log)
        item.activate()
        check("panel activation is announced",
              wait_for(lambda: events.seen("window:activate", name, "frame", since=mark)),
              repr(events.log[mark:]))
        check("focus on the first row when the panel opens",
              wait_for(lambda: events.seen("object:state-changed:focused", "Setup guide",
                                           PUSH_BUTTON, 1, since=mark)),
              repr(events.log[mark:]))
        activations = [heard for heard in events.log[mark:] if heard[0] == "window:activate"]
        check("panel activation is announced once", len(activations) == 1, repr(activations))
        panel = window(tree, name)
        check("panel is a child of the application, a frame", panel is not None
              and panel.get_role_name() == "frame" and panel.get_index_in_parent() >= 0,
              repr([(c.get_role_name(), c.get_name()) for c in children(tree)]))
        if panel is None:
            return 1
        check("panel's description is its status", panel.get_description() == WAITING,
              repr(panel.get_description()))
        leaves = [node for node in descendants(panel) if node.get_child_count() == 0]
        unnamed = [node.get_role_name() for node in leaves if not node.get_name()]
        check("no unnamed decoration in the panel", not unnamed, repr(unnamed))
        check("\"Settings & diagnostics\" is named with its ampersand",
              "Settings & diagnostics" in [node.get_name() for node in leaves],
              repr([node.get_name() for node in leaves]))

        # Tab to the settings row; Return opens the popover with focus on the switch.
        check("Tab moves to the settings row", press(events, "Tab", "Settings & diagnostics"),
              repr(events.log[-4:]))
        mark = len(events.log)
        key("Return")
        check("Return opens the popover, announced as a window",
              wait_for(lambda: events.seen("window:activate", "Settings & diagnostics", "frame",
                                           since=mark)), repr(events.log[mark:]))
        switch_name = "Open automatically at login"
        focused = wait_for(lambda: events.seen("object:state-changed:focused", switch_name,
                                               detail1=1, since=mark))
        check("focus on the popover's first control", focused, repr(events.log[mark:]))
        check("popover is a child of the application",
              window(tree, "Settings & diagnostics") is not None)
        if focused:
            switch = events.seen("object:state-changed:focused", switch_name, since=mark)[4]
            states = switch.get_state_set()
            # The login item is on after the first start. (Qt 6.4 maps no "checkable" state
            # to AT-SPI; the check box role says it.)
            check("the login switch is a check box, checked",
                  switch.get_role_name() == "check box"
                  and states.contains(Atspi.StateType.CHECKED),
                  repr((switch.get_role_name(), [str(s) for s in states.get_states()])))
            # Space asks to switch it off, which the application confirms first.
            mark = len(events.log)
            key("space")
            check("Space on the switch asks to turn it off",
                  wait_for(lambda: events.seen("window:activate", role="alert", since=mark)),
                  repr(events.log[mark:]))
            wait_for(lambda: events.seen("object:state-changed:focused", "Cancel", detail1=1,
                                         since=mark))
            press(events, "Tab", "Disable")
            check("off, the switch reports unchecked",
                  after_key(events, "Return", "object:state-changed:checked", switch_name, 0),
                  repr(events.log[mark:]))
            # The alert closed the panel; open it and the popover again, and Return turns the
            # switch back on.
            mark = len(events.log)
            item.activate()
            wait_for(lambda: events.seen("object:state-changed:focused", "Setup guide",
                                         detail1=1, since=mark))
            press(events, "Tab", "Settings & diagnostics")
            press(events, "Return", switch_name)
            check("Return on the switch turns it on",
                  after_key(events, "Return", "object:state-changed:checked", switch_name, 1),
                  repr(events.log[mark:]))

        # Escape closes the popover (focus back on its row), then the panel.
        mark = len(events.log)
        key("Escape")
        check("Escape closes the popover, focus back on its row",
              wait_for(lambda: events.seen("object:state-changed:focused",
                                           "Settings & diagnostics", detail1=1, since=mark)),
              repr(events.log[mark:]))
        check("closed, the popover leaves the tree",
              window(tree, "Settings & diagnostics") is None)
        key("Escape")
        check("Escape closes the panel",
              wait_for(lambda: window(tree, name) is None))

        # The setup guide: the welcome window is a frame, and Escape closes it.
        mark = len(events.log)
        item.activate()
        wait_for(lambda: events.seen("object:state-changed:focused", "Setup guide", detail1=1,
                                     since=mark))
        mark = len(events.log)
        key("Return")
        check("Return on the setup guide opens the welcome window, a frame",
              wait_for(lambda: any(heard[0] == "window:activate" and is_welcome(heard)
                                   for heard in events.log[mark:])),
              repr(events.log[mark:]))
        # It has the keyboard once "OK" has the focus.
        wait_for(lambda: events.seen("object:state-changed:focused", "OK", detail1=1, since=mark))
        welcome = window(tree, name)
        check("the welcome window is a child of the application",
              welcome is not None and welcome.get_child_count() > 0)
        mark = len(events.log)
        key("Escape")
        check("Escape closes the welcome window",
              wait_for(lambda: any(heard[0] == "window:deactivate" and is_welcome(heard)
                                   for heard in events.log[mark:]))
              and window(tree, name) is None, repr(events.log[mark:]))

        # A camera plugged with everything closed: the tooltip follows, and the hidden
        # popover's texts stay quiet.
        mark = len(events.log)
        tooltips = item.tooltips
        subprocess.run([usb_sim, "--socket", environment["TANDO_SIM_CONTROL"], "attach",
                        LOCATION, "2b16", "6689", "name=Full%20Spectrum%20Camera"], check=True,
                       stdout=subprocess.DEVNULL)
        check("tray item tooltip when configured",
              wait_for(lambda: item.tooltips > tooltips and item.get("ToolTip")[2] == CONFIGURED),
              repr(item.get("ToolTip")))
        noisy = [heard[2] for heard in events.log[mark:]
                 if heard[0].startswith("object:property-change:accessible-name")
                 and any(a.get_name() == "Settings & diagnostics" for a in ancestors(heard[4]))]
        check("hidden popover texts raise no name changes", not noisy, repr(noisy))
    finally:
        if app is not None:
            app.terminate()
            app.wait()
        for process in processes:
            process.terminate()
            process.wait()
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
