// Injected into the pages of a shell under test. In a phone window, once the page has attached its
// own channel (it then focuses its typing field), attaches another one, which takes the frames
// over, and reports after every message how many messages and bytes came and their FNV-1a hash;
// a "celular-fim" that reaches the window is reported too.
"use strict";
(function () {
    if (!location.pathname.endsWith("/celular.html")) return;
    const phone = decodeURIComponent(location.hash.slice(1));
    const say = (text) => TL.builtin("test.report", { ok: true, text }).catch(() => {});
    let messages = 0;
    let bytes = 0;
    let hash = 0x811c9dc5;

    function count(buffer) {
        const data = new Uint8Array(buffer);
        for (const b of data) hash = Math.imul(hash ^ b, 0x01000193) >>> 0;
        messages++;
        bytes += data.length;
        say(`celular: ${messages} mensagens, ${bytes} bytes, fnv ${hash.toString(16).padStart(8, "0")}`);
    }

    function attach() {
        if (!document.activeElement || document.activeElement.id !== "typing") return setTimeout(attach, 50);
        const channel = TL.channel();
        channel.onmessage = count;
        TL.invoke("celular_conectar", { id: phone, canal: channel }).then(
            (info) => say(`celular: sonda ligada: ${JSON.stringify(info)}`),
            (error) => say(`celular: a sonda não ligou: ${error}`),
        );
    }

    TL.listen("celular-fim", (reason) => say(`celular-fim: ${reason}`));
    addEventListener("load", attach, { once: true });
})();
