// Tessaloom's part inside GNOME Shell: the computer a person sits at controls the others.
//
// On the session bus, at the shell's own name (org.gnome.Shell), /org/tessaloom/Kiv serves
// org.tessaloom.Kiv1 to Tessaloom's installed programs only (programs.json beside this file, a
// JSON array of their absolute paths, read at every call): barriers on the screen edges that lead
// to another computer, a push against them reported to the program that set them, all keyboard and
// pointer input taken while that program controls the other computer, the files of a drag under way
// from a Wayland window, so that the drag can go on there, and the moment a left button held when
// input came back is let go, where a drag from there is dropped. It is never a way to read a
// session's input from outside: a grab begins only right after a person pushed the pointer against
// a registered edge, and the events go to that one program, never broadcast. Everything held is let
// go when the program asks, when its bus connection goes away and when the extension is disabled
// (the shell does that on lock).
//
// Two calls crash the shell 43 and must never be used: Clutter.Event.get_relative_motion() and
// global.display.set_cursor(Meta.Cursor.NONE).
/* exported init */

const { Clutter, Gio, GLib, Meta, Shell, St } = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Main = imports.ui.main;

const OBJECT_PATH = '/org/tessaloom/Kiv';
const INTERFACE = 'org.tessaloom.Kiv1';
const NOT_ALLOWED = 'org.tessaloom.Kiv1.Error.NotAllowed';
const INTERFACE_XML = `<node>
  <interface name="${INTERFACE}">
    <method name="Hello"><arg type="s" direction="out"/></method>
    <method name="SetEdges"><arg type="a(iiiiu)" direction="in"/></method>
    <method name="Grab"><arg type="b" direction="out"/></method>
    <method name="Release">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="Pointer">
      <arg type="d" direction="out"/><arg type="d" direction="out"/>
    </method>
    <method name="Warp">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="DraggedFiles">
      <arg type="x" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="EndDrag"/>
    <method name="WindowAt">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="Push">
      <arg type="u"/><arg type="d"/><arg type="d"/><arg type="d"/><arg type="b"/>
    </signal>
    <signal name="Input">
      <arg type="u"/><arg type="u"/><arg type="b"/><arg type="d"/><arg type="d"/>
    </signal>
    <signal name="Released"><arg type="s"/></signal>
    <signal name="LeftLetGo"/>
  </interface>
</node>`;

// Screen sides as the program numbers them: the edge the pointer pushes against.
const LEFT = 0, RIGHT = 1, TOP = 2, BOTTOM = 3;
// Kinds of Input events.
const MOTION = 0, KEY = 1, BUTTON = 2, SCROLL = 3;
// The left button's evdev code.
const BTN_LEFT = 272;
// A grab needs a push against a registered edge this recent (µs).
const PUSH_WINDOW_US = 500 * 1000;
// How often the left button is looked at while its release is awaited (ms).
const LET_GO_POLL_MS = 15;
// How long a drag source may take to hand its file list (ms).
const DRAG_LIST_MS = 300;

function guarded(what, fn) {
    try {
        return fn();
    } catch (e) {
        logError(e, `kiv@tessaloom: ${what}`);
        return undefined;
    }
}

function readText(path) {
    const [, bytes] = GLib.file_get_contents(path);
    return new TextDecoder().decode(bytes);
}

// The pointer moving in this direction passes the barrier; the opposite one is held.
function passingDirection(side) {
    switch (side) {
    case LEFT: return Meta.BarrierDirection.POSITIVE_X;
    case RIGHT: return Meta.BarrierDirection.NEGATIVE_X;
    case TOP: return Meta.BarrierDirection.POSITIVE_Y;
    default: return Meta.BarrierDirection.NEGATIVE_Y;
    }
}

// How far the pointer tried to go beyond the edge.
function pushDistance(side, dx, dy) {
    switch (side) {
    case LEFT: return -dx;
    case RIGHT: return dx;
    case TOP: return -dy;
    default: return dy;
    }
}

// The Super key opens the overview before any event filter sees it, even during a grab: its
// setting is emptied while input is away. The setting is stored, so the value taken away is kept
// in a file until it is put back, and put back at the next start after a crash.
class OverlayKey {
    constructor() {
        this._settings = new Gio.Settings({ schema_id: 'org.gnome.mutter' });
        this._keptPath = GLib.build_filenamev([GLib.get_user_state_dir(), 'kiv@tessaloom',
            'overlay-key']);
    }

    takeAway() {
        const key = this._settings.get_string('overlay-key');
        if (key === '')
            return;
        GLib.mkdir_with_parents(GLib.path_get_dirname(this._keptPath), 0o700);
        GLib.file_set_contents(this._keptPath, key);
        this._settings.set_string('overlay-key', '');
    }

    putBack() {
        if (!GLib.file_test(this._keptPath, GLib.FileTest.EXISTS))
            return;
        const key = readText(this._keptPath);
        // The user may have chosen another key since: theirs stays.
        if (this._settings.get_string('overlay-key') === '')
            this._settings.set_string('overlay-key', key);
        Gio.File.new_for_path(this._keptPath).delete(null);
    }
}

class Kiv {
    constructor(extension) {
        this._version = extension.metadata['version-name'] ?? '';
        this._programsPath = GLib.build_filenamev([extension.path, 'programs.json']);
        this._overlayKey = new OverlayKey();
        this._owner = null;
        this._ownerWatch = 0;
        this._barriers = [];
        this._lastPush = 0;
        this._grab = null;
        this._filter = this._hiding = this._awaitingLetGo = 0;
        this._leftDown = this._leftDownAtGrab = false;
        this._drags = 0;
        this._dragSource = null;
    }

    enable() {
        guarded('restoring the overlay key', () => this._overlayKey.putBack());
        this._cursorTracker = Meta.CursorTracker.get_for_display(global.display);
        this._seat = Clutter.get_default_backend().get_default_seat();
        this._selection = global.display.get_selection();
        this._watchingDrags = this._selection.connect('owner-changed', (selection, type, source) =>
            guarded('a drag', () => this._dragOwnerChanged(type, source)));
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
    }

    disable() {
        if (this._grab)
            this._signal('Released', new GLib.Variant('(s)', ['disabled']));
        this._forgetOwner();
        this._selection.disconnect(this._watchingDrags);
        this._dragSource = null;
        this._exported.unexport();
        this._exported = null;
    }

    // Methods: each answers only after the caller was found to be one of the program's own.

    HelloAsync(params, invocation) {
        this._serve(invocation, () => new GLib.Variant('(s)', [this._version]));
    }

    SetEdgesAsync([segments], invocation) {
        this._serve(invocation, () => {
            this._takeOwner(invocation.get_sender());
            this._setBarriers(segments);
            return null;
        });
    }

    GrabAsync(params, invocation) {
        this._serveOwner(invocation, () => new GLib.Variant('(b)', [this._takeInput()]));
    }

    ReleaseAsync([x, y], invocation) {
        this._serveOwner(invocation, () => {
            // The seat's state may already say released while the release itself is still on its
            // way to the filter, which goes now: the grab's own view decides as well.
            const wasHeld = this._grab && (this._leftDown || this._leftHeld());
            // A drag from here let go while the grab held input: the shell ended it without a
            // word to its source, which would wait for a drop forever.
            const dragLetGo = this._grab && this._leftDownAtGrab && !this._leftDown;
            this._giveBackInput();
            this._seat.warp_pointer(x, y);
            if (wasHeld)
                this._awaitLetGo();
            if (dragLetGo)
                this._endDrag();
            return null;
        });
    }

    PointerAsync(params, invocation) {
        this._serve(invocation, () => {
            const [x, y] = global.get_pointer();
            return new GLib.Variant('(dd)', [x, y]);
        });
    }

    WarpAsync([x, y], invocation) {
        this._serveOwner(invocation, () => {
            this._seat.warp_pointer(x, y);
            return null;
        });
    }

    // The number of drags begun since the extension started, and the URI list of the one under way
    // (empty when none is, or when it carries no files).
    DraggedFilesAsync(params, invocation) {
        this._serve(invocation, async () => {
            const uris = this._dragSource ? await this._draggedUris() : '';
            return new GLib.Variant('(xs)', [this._drags, uris]);
        });
    }

    // A drag that went on to another computer: the shell ended it here without telling its
    // source, which learns now that it was not dropped here.
    EndDragAsync(params, invocation) {
        this._serve(invocation, () => {
            this._endDrag();
            return null;
        });
    }

    WindowAtAsync([x, y], invocation) {
        this._serve(invocation, callerPid => {
            const window = this._windowAt(x, y, callerPid);
            return new GLib.Variant('(ss)', [
                window?.get_gtk_window_object_path() ?? '',
                window?.get_gtk_unique_bus_name() ?? '',
            ]);
        });
    }

    // The caller's checks, then `answer(callerPid)`: a GLib.Variant, or null for no values, or a
    // promise of one.
    _serve(invocation, answer, ownerOnly = false) {
        const sender = invocation.get_sender();
        this._callerPid(sender, async pid => {
            try {
                let refusal = this._refusal(pid);
                if (!refusal && ownerOnly && sender !== this._owner)
                    refusal = 'only the caller of SetEdges may do this';
                if (refusal)
                    invocation.return_dbus_error(NOT_ALLOWED, refusal);
                else
                    invocation.return_value(await answer(pid));
            } catch (e) {
                logError(e, `kiv@tessaloom: ${invocation.get_method_name()}`);
                invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
            }
        });
    }

    _serveOwner(invocation, answer) {
        this._serve(invocation, answer, true);
    }

    _callerPid(sender, then) {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionUnixProcessID',
            new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                let pid = 0;
                guarded('asking for the caller', () => {
                    [pid] = connection.call_finish(result).deepUnpack();
                });
                then(pid);
            });
    }

    // Why the process may not call, or null when it is one of the program's own executables.
    _refusal(pid) {
        if (!pid)
            return 'the caller is unknown';
        let executable;
        try {
            executable = GLib.file_read_link(`/proc/${pid}/exe`);
        } catch (e) {
            return 'the caller\'s executable is unknown';
        }
        let programs = [];
        try {
            programs = JSON.parse(readText(this._programsPath));
        } catch (e) {
            return 'no programs are allowed (programs.json)';
        }
        if (!Array.isArray(programs) || !programs.includes(executable))
            return `${executable} is not one of Tessaloom's programs`;
        return null;
    }

    // The owner: the one caller that gets the signals.

    _takeOwner(sender) {
        if (sender === this._owner)
            return;
        this._forgetOwner();
        this._owner = sender;
        this._ownerWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
            Gio.BusNameWatcherFlags.NONE, null,
            () => guarded('the owner went away', () => this._forgetOwner()));
    }

    _forgetOwner() {
        this._stopAwaitingLetGo();
        this._giveBackInput();
        this._setBarriers([]);
        if (this._ownerWatch)
            Gio.bus_unwatch_name(this._ownerWatch);
        this._ownerWatch = 0;
        this._owner = null;
    }

    _signal(name, values) {
        if (!this._owner)
            return;
        Gio.DBus.session.emit_signal(this._owner, OBJECT_PATH, INTERFACE, name, values);
    }

    // Edges.

    _setBarriers(segments) {
        for (const { barrier } of this._barriers)
            barrier.destroy();
        this._barriers = [];
        this._lastPush = 0;
        for (const [x1, y1, x2, y2, side] of segments) {
            const barrier = new Meta.Barrier({
                display: global.display, x1, y1, x2, y2,
                directions: passingDirection(side),
            });
            barrier.connect('hit', (b, event) => guarded('a push', () => this._pushed(side, event)));
            this._barriers.push({ barrier, side });
        }
    }

    _pushed(side, event) {
        if (this._grab)
            return;
        this._lastPush = GLib.get_monotonic_time();
        // The program sees no button outside a grab: a push with the left button held may carry
        // a drag.
        this._signal('Push', new GLib.Variant('(udddb)',
            [side, event.x, event.y, pushDistance(side, event.dx, event.dy), this._leftHeld()]));
    }

    _leftHeld() {
        const [, , mods] = global.get_pointer();
        return (mods & Clutter.ModifierType.BUTTON1_MASK) !== 0;
    }

    // Input given back with the left button held, pressed on the other computer, maybe dragging
    // there: the moment it is let go here is where the drag is dropped. That one release is told,
    // nothing else. Watched by its state: an event filter sees nothing the shell hands to a
    // Wayland window.
    _awaitLetGo() {
        this._stopAwaitingLetGo();
        this._awaitingLetGo = GLib.timeout_add(GLib.PRIORITY_DEFAULT, LET_GO_POLL_MS, () => {
            if (guarded('the left button', () => this._leftHeld()) ?? false)
                return GLib.SOURCE_CONTINUE;
            this._awaitingLetGo = 0;
            guarded('the left button let go', () => this._signal('LeftLetGo', null));
            return GLib.SOURCE_REMOVE;
        });
    }

    _stopAwaitingLetGo() {
        if (this._awaitingLetGo)
            GLib.source_remove(this._awaitingLetGo);
        this._awaitingLetGo = 0;
    }

    // Drags: a Wayland client that starts one owns the drag selection until it ends.

    _dragOwnerChanged(type, source) {
        if (type !== Meta.SelectionType.SELECTION_DND)
            return;
        if (source && source !== this._dragSource)
            this._drags++;
        this._dragSource = source;
    }

    _endDrag() {
        if (this._dragSource)
            this._selection.unset_owner(Meta.SelectionType.SELECTION_DND, this._dragSource);
    }

    _draggedUris() {
        if (!this._dragSource.get_mimetypes().includes('text/uri-list'))
            return Promise.resolve('');
        return new Promise(resolve => {
            const out = Gio.MemoryOutputStream.new_resizable();
            const cancel = new Gio.Cancellable();
            let deadline = GLib.timeout_add(GLib.PRIORITY_DEFAULT, DRAG_LIST_MS, () => {
                deadline = 0;
                cancel.cancel();
                return GLib.SOURCE_REMOVE;
            });
            this._selection.transfer_async(Meta.SelectionType.SELECTION_DND, 'text/uri-list', -1,
                out, cancel, (selection, result) => {
                    if (deadline)
                        GLib.source_remove(deadline);
                    let uris = '';
                    guarded('reading the dragged files', () => {
                        selection.transfer_finish(result);
                        out.close(null);
                        uris = new TextDecoder().decode(out.steal_as_bytes().toArray());
                    });
                    resolve(uris);
                });
        });
    }

    // Taking input.

    _takeInput() {
        if (this._grab)
            return true;
        if (!this._lastPush || GLib.get_monotonic_time() - this._lastPush > PUSH_WINDOW_US)
            return false;
        this._lastPush = 0;
        const cover = new St.Widget({
            reactive: true, can_focus: true, opacity: 0,
            x: 0, y: 0, width: global.stage.width, height: global.stage.height,
        });
        Main.layoutManager.uiGroup.add_child(cover);
        const grab = Main.pushModal(cover, { actionMode: Shell.ActionMode.NONE });
        if (grab.get_seat_state() !== Clutter.GrabState.ALL) {
            Main.popModal(grab);
            cover.destroy();
            return false;
        }
        this._grab = grab;
        this._cover = cover;
        // From now on the grab sees the buttons.
        this._stopAwaitingLetGo();
        this._leftDown = this._leftDownAtGrab = this._leftHeld();
        try {
            this._overlayKey.takeAway();
            const monitor = Main.layoutManager.primaryMonitor;
            this._anchor = [Math.floor(monitor.x + monitor.width / 2),
                Math.floor(monitor.y + monitor.height / 2)];
            this._base = this._anchor;
            this._seat.warp_pointer(...this._anchor);
            this._filter = Clutter.Event.add_filter(global.stage, event =>
                guarded('an event', () => this._onEvent(event)) ?? Clutter.EVENT_PROPAGATE);
            // Mutter shows the pointer again after motion: hidden again before every redraw.
            this._hiding = global.stage.connect('before-update', () =>
                guarded('hiding the pointer', () => this._hidePointer()));
            this._hidePointer();
        } catch (e) {
            // Nothing may stay held by a grab half made.
            this._giveBackInput();
            throw e;
        }
        return true;
    }

    _hidePointer() {
        if (this._grab && this._cursorTracker.get_pointer_visible())
            this._cursorTracker.set_pointer_visible(false);
    }

    _giveBackInput() {
        if (!this._grab)
            return;
        if (this._filter)
            Clutter.Event.remove_filter(this._filter);
        if (this._hiding)
            global.stage.disconnect(this._hiding);
        this._filter = this._hiding = 0;
        Main.popModal(this._grab);
        this._cover.destroy();
        this._grab = null;
        this._cover = null;
        this._cursorTracker.set_pointer_visible(true);
        this._overlayKey.putBack();
    }

    _onEvent(event) {
        switch (event.type()) {
        case Clutter.EventType.MOTION:
            this._moved(event);
            return Clutter.EVENT_STOP;
        case Clutter.EventType.KEY_PRESS:
        case Clutter.EventType.KEY_RELEASE:
            // The other computer repeats a held key itself.
            if (!(event.get_flags() & Clutter.EventFlags.FLAG_REPEATED))
                this._input(KEY, event.get_event_code(),
                    event.type() === Clutter.EventType.KEY_PRESS, 0, 0);
            return Clutter.EVENT_STOP;
        case Clutter.EventType.BUTTON_PRESS:
        case Clutter.EventType.BUTTON_RELEASE: {
            const down = event.type() === Clutter.EventType.BUTTON_PRESS;
            if (event.get_event_code() === BTN_LEFT)
                this._leftDown = down;
            this._input(BUTTON, event.get_event_code(), down, 0, 0);
            return Clutter.EVENT_STOP;
        }
        case Clutter.EventType.SCROLL:
            // A wheel notch comes both as a smooth delta and as a discrete step: smooth only.
            if (event.get_scroll_direction() === Clutter.ScrollDirection.SMOOTH) {
                const [dx, dy] = event.get_scroll_delta();
                this._input(SCROLL, 0, false, dx, dy);
            }
            return Clutter.EVENT_STOP;
        default:
            return Clutter.EVENT_PROPAGATE;
        }
    }

    // Motion as coordinate differences, the pointer put back at the anchor after each: an event
    // computed before a warp continues from the previous one, the warp's own event (at the anchor,
    // not a relative motion) starts again from the anchor.
    _moved(event) {
        const [x, y] = event.get_coords();
        const relative = (event.get_flags() & Clutter.EventFlags.FLAG_RELATIVE_MOTION) !== 0;
        if (!relative && x === this._anchor[0] && y === this._anchor[1]) {
            this._base = this._anchor;
            return;
        }
        const [dx, dy] = [x - this._base[0], y - this._base[1]];
        this._base = [x, y];
        if (dx !== 0 || dy !== 0)
            this._input(MOTION, 0, false, dx, dy);
        this._seat.warp_pointer(...this._anchor);
        this._hidePointer();
    }

    _input(kind, code, down, dx, dy) {
        this._signal('Input', new GLib.Variant('(uubdd)', [kind, code, down, dx, dy]));
    }

    // The topmost normal window under the point, not one of the caller's.
    _windowAt(x, y, callerPid) {
        const workspace = global.workspace_manager.get_active_workspace();
        const actors = global.get_window_actors();
        for (let i = actors.length - 1; i >= 0; i--) {
            const window = actors[i].get_meta_window();
            if (!window || window.minimized || !actors[i].visible ||
                window.get_window_type() !== Meta.WindowType.NORMAL ||
                !window.located_on_workspace(workspace) || window.get_pid() === callerPid)
                continue;
            const frame = window.get_frame_rect();
            if (x >= frame.x && x < frame.x + frame.width && y >= frame.y &&
                y < frame.y + frame.height)
                return window;
        }
        return null;
    }
}

function init() {
    let kiv = null;
    return {
        enable() {
            guarded('enabling', () => {
                kiv = new Kiv(ExtensionUtils.getCurrentExtension());
                kiv.enable();
            });
        },
        disable() {
            guarded('disabling', () => kiv?.disable());
            kiv = null;
        },
    };
}
