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
// a registered edge, and the events go to that one program only, through a socket it handed over
// when it registered, never on the bus (any program of the user may watch the bus). The first
// program to register owns the edges until its bus connection goes away; others are refused.
// Everything held is let go when the owner asks, when it does not confirm holding it, when its
// connection or socket goes away, on Control+Alt+Escape and when the extension is disabled (the
// shell does that on lock).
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
    <method name="Register">
      <arg type="h" direction="in"/>
      <arg type="b" direction="out"/><arg type="u" direction="out"/><arg type="s" direction="out"/>
    </method>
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
  </interface>
</node>`;

// Screen sides as the program numbers them: the edge the pointer pushes against.
const LEFT = 0, RIGHT = 1, TOP = 2, BOTTOM = 3;
// Kinds of Input events.
const MOTION = 0, KEY = 1, BUTTON = 2, SCROLL = 3;
// Records sent to the owner, RECORD_BYTES each, little-endian: what, then three unsigned 32-bit
// and three 64-bit float fields (Push: side, -, left held, x, y, distance; Input: kind, code,
// down, dx, dy, -; Released: why).
const RECORDS = { Push: 0, Input: 1, Released: 2, LeftLetGo: 3 };
const RECORD_BYTES = 40;
// Why input was given back without the owner asking.
const RELEASED = { disabled: 0, escape: 1, unconfirmed: 2 };
// The owner's bytes: it holds the input it was given (sent right after a grab and then
// regularly), or it gave up on a grab it asked for.
const CONFIRM = 1, LET_GO = 2;
// Input is given back when the owner has not confirmed holding it for this long (µs), checked
// this often (ms).
const CONFIRM_WITHIN_US = 700 * 1000;
const CONFIRM_CHECK_MS = 100;
// evdev Escape.
const KEY_ESC = 1;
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

function record(what, [a = 0, b = 0, c = 0, x = 0, y = 0, z = 0]) {
    const bytes = new Uint8Array(RECORD_BYTES);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, what, true);
    [a, b, c].forEach((value, i) => view.setUint32(4 + 4 * i, Number(value), true));
    [x, y, z].forEach((value, i) => view.setFloat64(16 + 8 * i, value, true));
    return bytes;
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

// The owner's end of a socket pair it handed over: records go out without ever blocking the
// shell, the owner's bytes come in.
class Channel {
    constructor(fd, onByte, onClosed) {
        try {
            this._socket = Gio.Socket.new_from_fd(fd);
        } catch (e) {
            GLib.close(fd);
            throw e;
        }
        this._socket.set_blocking(false);
        // Read once per wake-up only: this stream waits when nothing is there.
        this._in = Gio.UnixInputStream.new(fd, false);
        this._watch = GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, fd,
            GLib.IOCondition.IN | GLib.IOCondition.HUP | GLib.IOCondition.ERR, () => {
                let bytes = [];
                try {
                    bytes = this._in.read_bytes(64, null).toArray();
                } catch (e) {
                    // Reset by the owner's end: closed all the same.
                }
                if (bytes.length === 0) {
                    this._watch = 0;
                    guarded('the owner\'s socket closed', onClosed);
                    return GLib.SOURCE_REMOVE;
                }
                bytes.forEach(byte => guarded('a byte from the owner', () => onByte(byte)));
                return GLib.SOURCE_CONTINUE;
            });
    }

    // False when the record was not sent whole: the owner does not read, or is gone.
    send(bytes) {
        try {
            return this._socket.send(bytes, null) === bytes.length;
        } catch (e) {
            return false;
        }
    }

    close() {
        if (this._watch)
            GLib.source_remove(this._watch);
        this._watch = 0;
        this._socket.close();
    }
}

function isControlAltEscape(event) {
    const both = Clutter.ModifierType.CONTROL_MASK | Clutter.ModifierType.MOD1_MASK;
    return event.type() === Clutter.EventType.KEY_PRESS && event.get_event_code() === KEY_ESC &&
        (event.get_state() & both) === both;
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
        this._holder = { pid: 0, executable: '' };
        this._channel = null;
        this._confirmedAt = 0;
        this._confirmCheck = 0;
        this._soon = new Set();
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
        const held = this._grab !== null;
        // Input comes back first, whatever fails after.
        guarded('giving input back', () => this._giveBackInput());
        if (held)
            guarded('telling the owner', () => this._signal('Released', [RELEASED.disabled]));
        this._forgetOwner();
        for (const id of this._soon)
            GLib.source_remove(id);
        this._soon.clear();
        this._selection.disconnect(this._watchingDrags);
        this._dragSource = null;
        this._exported.unexport();
        this._exported = null;
    }

    // Methods: each answers only after the caller was found to be one of the program's own.

    HelloAsync(params, invocation) {
        this._serve(invocation, () => new GLib.Variant('(s)', [this._version]));
    }

    // First come, first served: the caller becomes the owner unless another one is, and its
    // socket the channel of everything the owner hears. Answers whether it did, and else which
    // process owns the edges.
    RegisterAsync([socketIndex], invocation) {
        this._serve(invocation, (pid, executable) => {
            const sender = invocation.get_sender();
            if (this._owner && this._owner !== sender) {
                return new GLib.Variant('(bus)',
                    [false, this._holder.pid, this._holder.executable]);
            }
            const fds = invocation.get_message().get_unix_fd_list();
            if (!fds || socketIndex >= fds.get_length())
                throw new Error('no socket was handed over');
            this._takeOwner(sender, { pid, executable }, fds.get(socketIndex));
            return new GLib.Variant('(bus)', [true, 0, '']);
        });
    }

    SetEdgesAsync([segments], invocation) {
        this._serveOwner(invocation, () => {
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

    // The caller's checks, made again at every call, then `answer(callerPid, executable)`: a
    // GLib.Variant, or null for no values, or a promise of one.
    _serve(invocation, answer, ownerOnly = false) {
        const sender = invocation.get_sender();
        this._callerPid(sender, async pid => {
            try {
                const { executable, refusal } = this._caller(pid);
                let refused = refusal;
                if (!refused && ownerOnly && sender !== this._owner)
                    refused = 'only the program that registered may do this';
                if (refused)
                    invocation.return_dbus_error(NOT_ALLOWED, refused);
                else
                    invocation.return_value(await answer(pid, executable));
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

    // The process's executable, and why it may not call (null when it is one of the program's
    // own executables).
    _caller(pid) {
        if (!pid)
            return { refusal: 'the caller is unknown' };
        let executable;
        try {
            executable = GLib.file_read_link(`/proc/${pid}/exe`);
        } catch (e) {
            return { refusal: 'the caller\'s executable is unknown' };
        }
        let programs = [];
        try {
            programs = JSON.parse(readText(this._programsPath));
        } catch (e) {
            return { executable, refusal: 'no programs are allowed (programs.json)' };
        }
        if (!Array.isArray(programs) || !programs.includes(executable))
            return { executable, refusal: `${executable} is not one of Tessaloom's programs` };
        return { executable, refusal: null };
    }

    // The owner: the one caller that hears what happens, through its channel alone.

    _takeOwner(sender, holder, fd) {
        const channel = new Channel(fd, byte => this._fromOwner(byte), () => this._forgetOwner());
        if (sender !== this._owner) {
            this._forgetOwner();
            this._owner = sender;
            this._ownerWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
                Gio.BusNameWatcherFlags.NONE, null,
                () => guarded('the owner went away', () => this._forgetOwner()));
        }
        // An owner that registers again no longer knows what it held.
        this._giveBackInput();
        this._channel?.close();
        this._channel = channel;
        this._holder = holder;
    }

    _forgetOwner() {
        this._stopAwaitingLetGo();
        this._giveBackInput();
        this._setBarriers([]);
        if (this._ownerWatch)
            Gio.bus_unwatch_name(this._ownerWatch);
        this._ownerWatch = 0;
        this._owner = null;
        this._holder = { pid: 0, executable: '' };
        this._channel?.close();
        this._channel = null;
    }

    _fromOwner(byte) {
        if (!this._grab)
            return;
        if (byte === CONFIRM)
            this._confirmedAt = GLib.get_monotonic_time();
        else if (byte === LET_GO)
            this._giveBackInput();
    }

    // Tells the owner through its channel. An owner that does not take it (it does not read, or
    // is gone) is forgotten: it registers again when it can.
    _signal(name, values) {
        if (!this._channel)
            return;
        if (!this._channel.send(record(RECORDS[name], values ?? [])))
            this._letGoSoon(() => this._forgetOwner());
    }

    // What gives input back runs outside the event filter, which may not be removed while it
    // runs.
    _letGoSoon(how) {
        const id = GLib.idle_add(GLib.PRIORITY_HIGH, () => {
            this._soon.delete(id);
            guarded('giving input back', how);
            return GLib.SOURCE_REMOVE;
        });
        this._soon.add(id);
    }

    // Input given back without the owner asking, and the owner told why.
    _giveBackUnasked(why) {
        if (!this._grab)
            return;
        this._giveBackInput();
        this._signal('Released', [why]);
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
        this._signal('Push', [side, 0, this._leftHeld(), event.x, event.y,
            pushDistance(side, event.dx, event.dy)]);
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
            // Held only for an owner that says it knows: it confirms at once and then regularly.
            this._confirmedAt = GLib.get_monotonic_time();
            this._confirmCheck = GLib.timeout_add(GLib.PRIORITY_DEFAULT, CONFIRM_CHECK_MS, () => {
                if (GLib.get_monotonic_time() - this._confirmedAt <= CONFIRM_WITHIN_US)
                    return GLib.SOURCE_CONTINUE;
                this._confirmCheck = 0;
                guarded('an unconfirmed grab', () => this._giveBackUnasked(RELEASED.unconfirmed));
                return GLib.SOURCE_REMOVE;
            });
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
        if (this._confirmCheck)
            GLib.source_remove(this._confirmCheck);
        this._filter = this._hiding = this._confirmCheck = 0;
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
            // The way back that needs nothing but the shell, whatever the owner does.
            if (isControlAltEscape(event))
                this._letGoSoon(() => this._giveBackUnasked(RELEASED.escape));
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
        this._signal('Input', [kind, code, down, dx, dy]);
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
            // Tells a crash of the shell with this extension loaded from one before it.
            log('kiv@tessaloom: extensão ligada');
        },
        disable() {
            guarded('disabling', () => kiv?.disable());
            kiv = null;
        },
    };
}
