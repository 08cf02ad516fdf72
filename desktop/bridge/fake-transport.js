// The page-test double of the shell's transport: the same `TL` (bridge.js) runs over it in
// chromium, and the test plays the shell through the global `TLFake`. Load it before bridge.js
// (see the header of bridge.js); it needs nothing else.
//
// TLFake, for the test:
//   answer(cmd, value | fn)  scripted answer of a command. fn(args, call) may return a value or
//                            a Promise; a thrown or rejected string becomes the rejection text.
//                            A value is answered as is (a copy). Unscripted commands are refused
//                            with "Command {cmd} not found", as the shell does.
//   fail(cmd, text)          the command is refused with `text`.
//   emit(name, payload)      an event reaching this window (payload copied as JSON).
//   push(canal, bytes)       one message on a channel; `canal` is the channel, its id or the
//                            marker a command received in its arguments; `bytes` an ArrayBuffer,
//                            a typed array or an array of numbers. Returns false when the page
//                            holds no such channel.
//   calls                    every request, in order: {kind, cmd | op, args} (args as sent).
//   window                   {label, hidden, drags, maximized}; the operations change it.
//   dialogs                  every TL.dialog.ask: {message, title, kind, okLabel, cancelLabel}.
//   dialogAnswer(args)       chooses the message box's answer; default: the OK label, else "Ok".
//   refused(op)              the text of a refused built-in, the same as the shell's.
//   report                   the last "test.report" of the contract, {ok, text}, or null.
//   reset()                  forgets answers, calls and dialogs; the window is shown again.
"use strict";
(function () {
    const NOT_ALLOWED = (op) => `operação \`${op}\` não permitida`;
    const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
    const channelId = (canal) =>
        typeof canal === "number" ? canal : canal && (canal.__tl_canal !== undefined ? canal.__tl_canal : canal.id);

    let sink = null;
    const answers = new Map();
    const openChannels = new Set();

    const fake = {
        calls: [],
        report: null,
        dialogs: [],
        window: { label: decodeURIComponent((location.hash || "").slice(1)), hidden: false, drags: 0, maximized: false },
        dialogAnswer: (args) => (args.okLabel !== undefined ? args.okLabel : "Ok"),
        answer(cmd, valueOrFn) {
            answers.set(cmd, typeof valueOrFn === "function" ? valueOrFn : () => copy(valueOrFn));
        },
        fail(cmd, text) {
            answers.set(cmd, () => {
                throw String(text);
            });
        },
        emit(name, payload) {
            if (sink) sink.event(String(name), copy(payload));
        },
        push(canal, bytes) {
            const id = channelId(canal);
            if (!sink || !openChannels.has(id)) return false;
            const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);
            sink.bytes(id, view.slice().buffer);
            return true;
        },
        refused: NOT_ALLOWED,
        reset() {
            answers.clear();
            fake.calls.length = 0;
            fake.dialogs.length = 0;
            Object.assign(fake.window, { hidden: false, drags: 0, maximized: false });
        },
    };

    // The built-ins the shell grants pages, and the test hooks of test builds.
    const builtins = {
        "window.hide": () => {
            fake.window.hidden = true;
            return null;
        },
        "window.startDragging": () => {
            fake.window.drags += 1;
            return null;
        },
        "window.toggleMaximize": () => {
            fake.window.maximized = !fake.window.maximized;
            return null;
        },
        "dialog.ask": (args) => {
            fake.dialogs.push(copy(args));
            return String(fake.dialogAnswer(args));
        },
        "test.emit": (args) => {
            setTimeout(() => fake.emit(args.name, args.payload));
            return null;
        },
        "test.report": (args) => {
            fake.report = copy(args);
            return null;
        },
        "test.push": (args) => {
            const bytes = new Uint8Array(args.size);
            for (let i = 0; i < bytes.length; i++) bytes[i] = i % 256;
            if (!openChannels.has(channelId(args.canal))) throw "canal desconhecido";
            setTimeout(() => fake.push(args.canal, bytes));
            return null;
        },
    };

    async function request(message) {
        // The shell receives JSON text: what does not survive JSON does not reach it.
        const sent = JSON.parse(JSON.stringify(message));
        fake.calls.push(sent.kind === "invoke" ? { kind: sent.kind, cmd: sent.cmd, args: sent.args } : { kind: sent.kind, op: sent.op, args: sent.args });
        if (sent.args === null || typeof sent.args !== "object" || Array.isArray(sent.args)) {
            throw "mensagem da ponte inválida: args precisa ser um objeto";
        }
        if (sent.kind === "builtin") {
            const op = builtins[sent.op];
            if (!op) throw NOT_ALLOWED(sent.op);
            return copy(op(sent.args));
        }
        if (sent.kind !== "invoke") throw `mensagem da ponte inválida: tipo desconhecido ${JSON.stringify(sent.kind)}`;
        const answer = answers.get(sent.cmd);
        if (!answer) throw `Command ${sent.cmd} not found`;
        try {
            return copy(await answer(sent.args, sent));
        } catch (error) {
            throw typeof error === "string" ? error : String(error && error.message);
        }
    }

    globalThis.TLFake = fake;
    globalThis.__tlTransport = {
        request,
        attach(s) {
            sink = s;
        },
        openChannel(id) {
            openChannels.add(id);
        },
    };
})();
