// The shell's transport for bridge.js (the shell injects this file, then bridge.js, at document
// start). Requests go as JSON text to the web view's script-message handler "tl", which answers
// with the result as JSON text or rejects with the error text. The shell reaches the page by
// evaluating calls of the fixed global `__tlShell`:
//   __tlShell.event(name, payload)     an event; payload is a JSON literal written by the shell
//   __tlShell.bytes(id, base64)        one channel message, its bytes in standard Base64
"use strict";
(function () {
    const handler = globalThis.webkit && webkit.messageHandlers && webkit.messageHandlers.tl;
    let sink = null;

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
            return handler.postMessage(JSON.stringify(message)).then(
                (reply) => JSON.parse(reply),
                (error) => Promise.reject(typeof error === "string" ? error : String(error && error.message))
            );
        },
        attach(s) {
            sink = s;
        },
    };
})();
