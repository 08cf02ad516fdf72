// The page bridge: the one definition of the global `TL` that every embedded page uses to reach
// the shell. It holds no knowledge of how messages travel; that is the transport's job.
//
// HOW A PAGE OR A TEST LOADS IT
//   The transport script runs first and leaves its object in `globalThis.__tlTransport`; this
//   script then runs, takes that object (and deletes the global) and defines `TL`. Both run
//   before any script of the page.
//   - In the shell: desktop/bridge/shell-transport.js, then this file, are injected by the shell
//     at document start into the top frame of every page served from the shell's own scheme.
//   - In page tests (chromium through playwright-core):
//         await page.addInitScript({ path: "desktop/bridge/fake-transport.js" });
//         await page.addInitScript({ path: "desktop/bridge/bridge.js" });
//         await page.goto(url);             // the page sees TL as in the shell
//     The test drives the page through `TLFake` (see fake-transport.js).
//   - The contract (desktop/bridge/contract.js) loads after these two; see its header.
//
// THE PAGE CONTRACT (`TL`)
//   TL.invoke(cmd, args)      → Promise of the command's JSON result; rejected with the error
//                               text (always a string). `args` defaults to {}.
//   TL.listen(name, handler)  → a function that stops listening; handler(payload) runs on every
//                               event `name` that reaches this window, in order of arrival.
//                               An event that comes while nothing listens for its name waits:
//                               the newest of each name goes to the next handler listened for it
//                               (a page still starting misses nothing it was asked).
//   TL.win.hide(), TL.win.startDragging(), TL.win.toggleMaximize()
//                             → Promise of null; act on the page's own window.
//   TL.win.setTitle(title)    → offered but refused by the shell (not granted to pages).
//   TL.dialog.ask(message, {title, kind, okLabel, cancelLabel})
//                             → Promise of the label of the button chosen. `kind` is "info",
//                               "warning" or "error"; without cancelLabel the box has one button.
//   TL.builtin(op, args)      → Promise of the reply of any built-in by name (the shell refuses,
//                               naming it, every one it does not grant to pages).
//   TL.channel()              → a byte channel. Pass it as (part of) a command's arguments; the
//                               shell then sends on it and each message reaches
//                               `channel.onmessage(buffer)` as one ArrayBuffer, bytes unchanged.
//                               Messages that arrive while onmessage is unset are dropped.
//   alert(text) opens the shell's message box and returns at once; confirm(text) returns a
//   Promise that is true exactly when "Ok" was chosen.
//
// THE TRANSPORT OBJECT (`globalThis.__tlTransport`)
//   request(message) → Promise of the reply's JSON value, rejected with a string. `message` is
//       one of
//         { kind: "invoke",  cmd: string, args: object }      a command of the shell
//         { kind: "builtin", op: string,  args: object }      a built-in operation, op one of
//             "window.hide", "window.startDragging", "window.toggleMaximize",
//             "window.setTitle" (refused), "dialog.ask",
//             and in test builds "test.emit" {name, payload} (the event comes back to this
//             window), "test.push" {canal, size} (one message of `size` bytes i % 256 on the
//             channel), "test.waiting" {canal} (how many messages sent on the channel the
//             page has not taken yet), "test.later" {value} (value answered a little later
//             from another thread of the shell, as its long commands answer) and
//             "test.report" {ok, text} (the contract's outcome)
//       with every channel inside `args` already written as { "__tl_canal": id }.
//   attach(sink) is called once with { event(name, payload), bytes(id, ArrayBuffer) }: the
//       transport calls sink.event for every event that reaches the window and sink.bytes for
//       every channel message.
//   openChannel(id) (optional) is called when the page creates channel `id`.
"use strict";
(function () {
    const transport = globalThis.__tlTransport;
    delete globalThis.__tlTransport;
    if (!transport || typeof transport.request !== "function") {
        throw new Error("TL: no transport was loaded before the bridge");
    }

    const listeners = new Map(); // event name → Set of handlers
    const unheard = new Map(); // event name → the newest payload that no handler has had
    const channels = new Map(); // channel id → channel
    let nextChannel = 1;

    const asText = (error) =>
        typeof error === "string" ? error : String(error && error.message !== undefined ? error.message : error);

    function request(message) {
        let reply;
        try {
            reply = transport.request(message);
        } catch (error) {
            return Promise.reject(asText(error));
        }
        return Promise.resolve(reply).catch((error) => Promise.reject(asText(error)));
    }

    // A channel travels inside arguments as a marker the shell resolves to its end.
    class Channel {
        constructor(id) {
            Object.defineProperty(this, "id", { value: id, enumerable: true });
            this.onmessage = null;
        }
        toJSON() {
            return { __tl_canal: this.id };
        }
    }

    function plainArgs(args) {
        if (args === undefined || args === null) return {};
        if (typeof args !== "object" || Array.isArray(args)) {
            throw "TL.invoke: os argumentos precisam ser um objeto";
        }
        return JSON.parse(JSON.stringify(args));
    }

    function builtin(op, args) {
        return request({ kind: "builtin", op, args: plainArgs(args) });
    }

    transport.attach({
        event(name, payload) {
            const handlers = listeners.get(name);
            if (!handlers || handlers.size === 0) {
                unheard.set(name, payload);
                return;
            }
            for (const handler of [...handlers]) {
                try {
                    handler(payload);
                } catch (error) {
                    setTimeout(() => {
                        throw error;
                    });
                }
            }
        },
        bytes(id, buffer) {
            const channel = channels.get(id);
            if (channel && typeof channel.onmessage === "function") channel.onmessage(buffer);
        },
    });

    const TL = {
        invoke(cmd, args) {
            if (typeof cmd !== "string") return Promise.reject("TL.invoke: o comando precisa ser um texto");
            let plain;
            try {
                plain = plainArgs(args);
            } catch (error) {
                return Promise.reject(asText(error));
            }
            return request({ kind: "invoke", cmd, args: plain });
        },
        listen(name, handler) {
            if (typeof name !== "string" || typeof handler !== "function") {
                throw new TypeError("TL.listen(name, handler)");
            }
            if (!listeners.has(name)) listeners.set(name, new Set());
            // A wrapper per call, so one handler listened twice is also unlistened twice.
            const entry = (payload) => handler(payload);
            listeners.get(name).add(entry);
            if (unheard.has(name)) {
                const payload = unheard.get(name);
                unheard.delete(name);
                // After the caller's own start-up, as an event from the shell would come.
                setTimeout(() => {
                    if (listeners.get(name).has(entry)) entry(payload);
                });
            }
            return () => {
                const handlers = listeners.get(name);
                if (handlers) handlers.delete(entry);
            };
        },
        win: Object.freeze({
            hide: () => builtin("window.hide"),
            startDragging: () => builtin("window.startDragging"),
            toggleMaximize: () => builtin("window.toggleMaximize"),
            setTitle: (title) => builtin("window.setTitle", { title: String(title) }),
        }),
        dialog: Object.freeze({
            ask(message, options) {
                const o = options || {};
                const args = { message: String(message) };
                for (const key of ["title", "kind", "okLabel", "cancelLabel"]) {
                    if (o[key] !== undefined && o[key] !== null) args[key] = String(o[key]);
                }
                return builtin("dialog.ask", args);
            },
        }),
        builtin(op, args) {
            if (typeof op !== "string") return Promise.reject("TL.builtin: a operação precisa ser um texto");
            try {
                return builtin(op, args);
            } catch (error) {
                return Promise.reject(asText(error));
            }
        },
        channel() {
            const channel = new Channel(nextChannel++);
            channels.set(channel.id, channel);
            if (typeof transport.openChannel === "function") transport.openChannel(channel.id);
            return channel;
        },
    };

    Object.defineProperty(globalThis, "TL", { value: Object.freeze(TL), enumerable: true });

    globalThis.alert = (text) => {
        TL.dialog.ask(String(text), { title: "Tessaloom", kind: "info", okLabel: "Ok" }).catch(() => {});
    };
    globalThis.confirm = (text) =>
        TL.dialog
            .ask(String(text), { title: "Tessaloom", kind: "warning", okLabel: "Ok", cancelLabel: "Cancel" })
            .then((label) => label === "Ok");
})();
