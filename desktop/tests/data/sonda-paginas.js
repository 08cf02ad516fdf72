// Injected into every page of a shell under test: once the page has drawn, and again whenever
// its headings change, it reports its language, its headings and every visible text that is a
// bare key of the translation tables (a text the page forgot to translate).
"use strict";
(function () {
    let last = null;

    function visibleTexts() {
        const texts = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const text = node.nodeValue.trim();
            if (text && node.parentElement && node.parentElement.getClientRects().length > 0) texts.push(text);
        }
        return texts;
    }

    function report() {
        const app = document.getElementById("app");
        if (!app || !app.firstElementChild) return;
        const headings = [...document.querySelectorAll("h1, h2, nav .nav span")].map((e) => e.textContent.trim()).filter(Boolean).join(" | ");
        if (headings === last) return;
        last = headings;
        // The tables are the pages' own global, read once the pages' scripts have run.
        const keys = new Set(Object.keys(STRINGS["pt-BR"]));
        const bare = visibleTexts().filter((text) => keys.has(text));
        const lines = [`língua: ${document.documentElement.lang}`, `títulos: ${headings}`].concat(bare.map((key) => `chave à vista: ${key}`));
        TL.builtin("test.report", { ok: bare.length === 0, text: lines.join("\n") });
    }

    addEventListener(
        "load",
        () => {
            new MutationObserver(report).observe(document.body, { subtree: true, childList: true, characterData: true });
            report();
        },
        { once: true },
    );
})();
