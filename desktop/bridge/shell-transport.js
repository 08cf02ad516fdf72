// The shell's transport for bridge.js (the shell injects this file, then bridge.js, at document
// start). Requests go as JSON text to the web view's script-message handler "tl", which answers
// with the result as JSON text or rejects with the error text. The shell reaches the page by
// evaluating calls of the fixed global `__tlShell`:
//   __tlShell.event(name, payload)     an event; payload is a JSON literal written by the shell
//   __tlShell.bytes(id, base64)        one channel message, its bytes in standard Base64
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

    const decode =
        typeof Uint8Array.fromBase64 === "function"
            ? (text) => Uint8Array.fromBase64(text)
            : (text) => {
                  const binary = atob(text);
                  const bytes = new Uint8Array(binary.length);
                  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
                  return bytes;
              };

    Object.defineProperty(globalThis, "__tlShell", {
        value: Object.freeze({
            event(name, payload) {
                if (sink) sink.event(name, payload);
            },
            bytes(id, base64) {
                if (sink) sink.bytes(id, decode(base64).buffer);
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
    };
})();
