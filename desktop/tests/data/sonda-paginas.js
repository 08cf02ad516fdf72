// Injected into every page of a shell under test: once the page has drawn, and again whenever
// what it reports changes, it reports the page's state. The main pages: their language, their
// headings, every visible text that is a bare key of the translation tables (a text the page
// forgot to translate), in the main window its section and where its drop-down boxes are and, in
// the pairing view, its step. The drag chip: its name and count.
// The phone page: whether the web view decodes H.264, the rotation it draws at and the colours in
// its picture's quarters.
"use strict";
(function () {
    let last = null;
    let h264 = "a perguntar";

    function visibleTexts() {
        const texts = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const text = node.nodeValue.trim();
            if (text && node.parentElement && node.parentElement.getClientRects().length > 0) texts.push(text);
        }
        return texts;
    }

    // The step, the port the step gave, whether the QR code is drawn (else why not), the code
    // shown and the centre of the "yes" button in the window.
    function pairingLine(column) {
        const code = document.querySelector(".pair-code");
        const yes = document.querySelector('[data-act="pairYes"]');
        const box = yes ? yes.getBoundingClientRect() : null;
        const centre = box ? `${Math.round(box.x + box.width / 2)},${Math.round(box.y + box.height / 2)}` : "-";
        const drawn = document.querySelector(".qr-tile svg") ? "sim" : `não (${qrError ?? "-"})`;
        return `pareamento: ${column.dataset.step} porta ${pair.port ?? "-"} qr ${drawn} código ${code ? code.innerText : "-"} sim em ${centre}`;
    }

    function mainPage(app) {
        const headings = [...document.querySelectorAll("h1, h2, nav .nav span")].map((e) => e.textContent.trim()).filter(Boolean).join(" | ");
        // The tables are the pages' own global, read once the pages' scripts have run.
        const keys = new Set(Object.keys(STRINGS["pt-BR"]));
        const bare = visibleTexts().filter((text) => keys.has(text));
        const lines = [`língua: ${document.documentElement.lang}`, `títulos: ${headings}`].concat(bare.map((key) => `chave à vista: ${key}`));
        if (VIEW === "main") lines.push(`seção: ${section}`);
        for (const select of document.querySelectorAll("select[id]")) {
            const r = select.getBoundingClientRect();
            if (r.width > 0) lines.push(`seletor ${select.id}: ${[r.x, r.y, r.width, r.height].map(Math.round).join(",")}`);
        }
        const column = app.querySelector(".pair-step[data-step]");
        if (column) lines.push(pairingLine(column));
        return { ok: bare.length === 0, text: lines.join("\n") };
    }

    function chipPage() {
        const name = document.getElementById("name").textContent;
        const count = document.getElementById("count").textContent;
        return { ok: true, text: `arrasto: nome «${name}» contagem «${count}»` };
    }

    // Read through a copy, whichever context draws the canvas.
    function colourAt(canvas, x, y) {
        const copy = document.createElement("canvas").getContext("2d");
        copy.drawImage(canvas, Math.round(x), Math.round(y), 1, 1, 0, 0, 1, 1);
        const [r, g, b] = copy.getImageData(0, 0, 1, 1).data;
        return r > 150 && b < 100 ? "vermelho" : b > 150 && r < 100 ? "azul" : `${r},${g},${b}`;
    }

    // The colours at the centres of the picture's quarters as shown, "upper-left upper-right /
    // lower-left lower-right", read as the page draws each picture (through its `shown`): a
    // WebGL canvas keeps its drawing only until it is on screen. Reading never makes the page's
    // context, so the probe never chooses the context's options.
    let drawnQuarters = null;

    function quarters() {
        const canvas = document.getElementById("screen");
        const ratio = window.devicePixelRatio || 1;
        const r = imageRect();
        const at = (fx, fy) => colourAt(canvas, (r.x + r.w * fx) * ratio, (r.y + r.h * fy) * ratio);
        return `${at(0.25, 0.25)} ${at(0.75, 0.25)} / ${at(0.25, 0.75)} ${at(0.75, 0.75)}`;
    }

    function watchDrawing() {
        const original = shown;
        window.shown = (frame) => {
            original(frame);
            drawnQuarters = quarters();
        };
    }

    // The page's own state (`info`, `lastDrawn`) and the colours of the last picture drawn.
    function phonePage() {
        if (info === null) return { ok: true, text: "celular: sem ligação" };
        const head = `celular: rotação ${info.rotation}`;
        if (lastDrawn === null) return { ok: true, text: `${head} sem imagem, H.264 ${h264}` };
        return { ok: true, text: `${head}: ${drawnQuarters}` };
    }

    // The web view starts its media stack at its first decoder query, and the page stands still
    // meanwhile (on a fresh cache, a scan of every plugin): asked as soon as the phone page
    // loads, so a test can wait for the answer before it sends a picture. Constrained Baseline,
    // as in the test fixture.
    function askDecoder() {
        if (typeof VideoDecoder !== "function") {
            h264 = "não";
            return;
        }
        VideoDecoder.isConfigSupported({ codec: "avc1.42c01f" }).then(
            (answer) => (h264 = answer.supported === true ? "sim" : "não"),
            () => (h264 = "não"),
        );
    }

    function state() {
        const app = document.getElementById("app");
        if (app) return app.firstElementChild ? mainPage(app) : null;
        if (document.getElementById("chip")) return chipPage();
        if (document.body.classList.contains("celular")) return phonePage();
        return null;
    }

    function report() {
        const now = state();
        if (!now || now.text === last) return;
        last = now.text;
        TL.builtin("test.report", now);
    }

    addEventListener(
        "load",
        () => {
            new MutationObserver(report).observe(document.body, { subtree: true, childList: true, characterData: true });
            // A canvas changes without a mutation.
            if (document.body.classList.contains("celular")) {
                watchDrawing();
                askDecoder();
                setInterval(report, 100);
            }
            report();
        },
        { once: true },
    );
})();
