// The shell's transport for bridge.js (the shell injects this file, then bridge.js, at document
// start). Requests go as JSON text to the web view's script-message handler "tl", which answers
// with the result as JSON text or rejects with the error text. The shell reaches the page by
// evaluating calls of the fixed global `__tlShell`:
//   __tlShell.event(name, payload)     an event; payload is a JSON literal written by the shell
// A channel's messages come as bytes, in the body of the response to "/canal/ID" of our scheme,
// each behind its length (32 bits, big-endian); the page reads it from the channel's creation on
// and tells the handler "tlcanal" [id, count] once it has run onmessage for `count` more of them.
// A window is shown only once its page has painted; hidden, WebKit paints nothing, so the shell
// takes a picture of the page when the page tells the handler "tlpintura":
//   "pronta"  the page's start is done: document loaded, the requests made meanwhile answered
//             (the first view is drawn from their answers) and the fonts in use loaded
//   "pintou"  two frames have been drawn since the page became visible: the live page is on
//             screen, and the picture can go
"use strict";
(function () {
    const handler = globalThis.webkit && webkit.messageHandlers && webkit.messageHandlers.tl;
    const painting = globalThis.webkit && webkit.messageHandlers && webkit.messageHandlers.tlpintura;
    let sink = null;
    let unanswered = 0;
    let toldReady = false;

    function tellReady() {
        if (!painting || toldReady || unanswered > 0 || document.readyState !== "complete") return;
        toldReady = true;
        void document.documentElement.offsetHeight; // lays the page out: its fonts start loading
        document.fonts.ready.then(() => painting.postMessage("pronta"));
    }

    if (painting) {
        addEventListener("load", () => setTimeout(tellReady));
        document.addEventListener("visibilitychange", () => {
            if (document.visibilityState !== "visible") return;
            requestAnimationFrame(() => requestAnimationFrame(() => painting.postMessage("pintou")));
        });
    }

    const taken = globalThis.webkit && webkit.messageHandlers && webkit.messageHandlers.tlcanal;
    const LENGTH_BYTES = 4;

    // Cuts the body's chunks into messages; `deliver` gets each as its own ArrayBuffer. Returns
    // how many messages a chunk completed.
    function splitter(deliver) {
        const length = new DataView(new ArrayBuffer(LENGTH_BYTES));
        let lengthRead = 0;
        let message = null;
        let filled = 0;
        return (chunk) => {
            let at = 0;
            let completed = 0;
            for (;;) {
                if (message === null) {
                    while (lengthRead < LENGTH_BYTES && at < chunk.length) length.setUint8(lengthRead++, chunk[at++]);
                    if (lengthRead < LENGTH_BYTES) return completed;
                    lengthRead = 0;
                    message = new Uint8Array(length.getUint32(0));
                    filled = 0;
                }
                const part = chunk.subarray(at, at + message.length - filled);
                message.set(part, filled);
                filled += part.length;
                at += part.length;
                if (filled < message.length) return completed;
                deliver(message.buffer);
                message = null;
                completed += 1;
            }
        };
    }

    async function readChannel(id) {
        const response = await fetch(`/canal/${id}`, { cache: "no-store" });
        const reader = response.body.getReader();
        const split = splitter((buffer) => {
            try {
                if (sink) sink.bytes(id, buffer);
            } catch (error) {
                // The handler's own fault: thrown on its own, and the channel reads on.
                setTimeout(() => {
                    throw error;
                });
            }
        });
        for (;;) {
            const { value, done } = await reader.read();
            if (done) return;
            const completed = split(value);
            if (completed > 0) taken.postMessage([id, completed]);
        }
    }

    Object.defineProperty(globalThis, "__tlShell", {
        value: Object.freeze({
            event(name, payload) {
                if (sink) sink.event(name, payload);
            },
        }),
    });

    globalThis.__tlTransport = {
        request(message) {
            if (!handler) return Promise.reject("a ponte com o Tessaloom não está disponível");
            unanswered += 1;
            const answered = () => {
                unanswered -= 1;
                // After the caller's own continuation, which may draw from the answer.
                setTimeout(tellReady);
            };
            return handler
                .postMessage(JSON.stringify(message))
                .finally(answered)
                .then(
                    (reply) => JSON.parse(reply),
                    (error) => Promise.reject(typeof error === "string" ? error : String(error && error.message))
                );
        },
        attach(s) {
            sink = s;
        },
        openChannel(id) {
            if (taken) readChannel(id).catch(() => {});
        },
    };
})();
