// Every view × fixture × language: no table key shown as text, no text spilling out of its box
// (the ellipsis elements cut on purpose), and hostile text shown literally without effect.
// With KIV_PAGE_SHOTS=1, screenshots of each view and language go under the build folder.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fixture, openPage, settle, shoot, useBrowser } from "./harness.mjs";

const env = useBrowser();
const LANGS = ["pt-BR", "en", "es"];
const SECTIONS = ["telas", "dispositivos", "area", "teclado", "som", "arquivos", "geral", "ajuda"];
const FIXTURES = [
    ["none", "status-none", "info-nada", "sound-off"],
    ["three", "status-three", "info-disponivel", "sound-playing"],
    ["paused", "status-paused", "info-pronta", "sound-off"],
    ["superhost", "status-superhost", "info-baixando", "sound-playing"],
    ["files", "status-files", "info-manual", "sound-off"],
    ["hostile", "status-hostile", "info-hostile", "sound-hostile"],
];
// Texts of the hostile fixtures that must show literally.
const LITERAL = ['<img src=x onerror="window.__pwned=1">', "&amp; {d} {n}", "<svg onload=", "<b>Meu</b> PC & {d}"];

function inspect() {
    const keys = new Set(Object.keys(STRINGS["pt-BR"]));
    const problems = [];
    const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
    for (const el of document.querySelectorAll("#app *, body > .toast")) {
        if (!visible(el)) continue;
        const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join(" ").trim();
        if (own && keys.has(own) && STRINGS[lang()][own] !== own) problems.push(`key shown: ${own}`);
        const cut = el.closest(".ellipsis, .nav > span, .btn, .badge, .tile, select, option");
        if (own && !cut && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).display !== "inline") {
            problems.push(`spills: <${el.tagName.toLowerCase()} class="${el.className}"> ${own.slice(0, 40)}`);
        }
    }
    for (const el of document.querySelectorAll("#app *")) {
        if (["SCRIPT", "IMG", "IFRAME", "OBJECT", "EMBED", "I", "B", "U"].includes(el.tagName)) problems.push(`element: ${el.tagName}`);
        for (const a of el.getAttributeNames()) if (a.startsWith("on")) problems.push(`handler: ${a}`);
    }
    if (window.__pwned !== undefined) problems.push(`flag set: ${window.__pwned}`);
    return problems;
}

// Pointer handlers of injected markup would fire on hover: each candidate gets the events of a
// pointer passing over it, all in one round trip.
async function hover(page) {
    await page.evaluate(() => {
        for (const el of document.querySelectorAll("#app [data-v], #app strong")) {
            for (const type of ["pointerover", "pointerenter", "pointermove"]) el.dispatchEvent(new PointerEvent(type, { bubbles: true }));
            for (const type of ["mouseover", "mouseenter", "mousemove"]) el.dispatchEvent(new MouseEvent(type, { bubbles: true }));
        }
    });
}

async function check(page, where, shot) {
    await hover(page);
    await settle(page);
    if (shot) await shoot(page, shot);
    assert.deepEqual(await page.evaluate(inspect), [], where);
    assert.deepEqual(page.errors.map(String), [], `${where}: page errors or policy violations`);
}

for (const [name, status, info, sound] of FIXTURES) {
    test(`sweep: ${name}`, async () => {
        for (const lang of LANGS) {
            const options = {
                status: { ...fixture(status), settings: { ...fixture(status).settings, language: lang } },
                info: fixture(info),
                sound: fixture(sound),
                answers: { enviar_arquivo: '<img src=x onerror="window.__pwned=11">{d}.png' },
            };
            const panel = await openPage(env, "painel", options);
            await panel.setViewportSize({ width: 356, height: Math.min(900, await panel.evaluate(() => lastPanelHeight)) });
            await check(panel, `${name} panel ${lang}`, `${name}-painel-${lang}`);
            await panel.click('[data-act="send"]');
            await check(panel, `${name} panel chooser ${lang}`);
            await panel.close();

            const main = await openPage(env, "main", options);
            let shown = "";
            for (const section of SECTIONS) {
                await main.evaluate((s) => showSection(s, true), section);
                await check(main, `${name} ${section} ${lang}`, `${name}-${section}-${lang}`);
                shown += await main.evaluate(() => document.body.innerText);
            }
            if (name === "hostile") {
                for (const literal of LITERAL) assert.ok(shown.includes(literal), literal);
                await main.evaluate(() => showSection("dispositivos", true));
                await main.click('[data-act="sendTo"]:not([disabled])');
                await settle(main);
                await check(main, `hostile toast ${lang}`);
            }
            await main.close();
        }
    });
}

test("sweep: identify tile", async () => {
    for (const tile of ["identificar-1", "identificar-12", "identificar-<b>x</b>"]) {
        const page = await openPage(env, tile);
        await check(page, tile, tile === "identificar-1" && "identificar");
        await page.close();
    }
});

// The stage with no, one and three computers, and with phones.
function computersStatus(n) {
    const base = fixture("status-three");
    const [studio, ana, pixel] = base.peers;
    const extra = { ...studio, id: "e".repeat(64), name: "Notebook do trabalho com um nome comprido", connected: false, monitors: [], placement: null };
    const peers = [[], [studio, pixel], [studio, ana, extra, pixel]][n === 0 ? 0 : n === 1 ? 1 : 2];
    return { ...base, peers };
}

test("sweep: the stage with 0, 1 and 3 computers", async () => {
    for (const lang of LANGS) {
        for (const n of [0, 1, 3]) {
            const status = computersStatus(n);
            const page = await openPage(env, "main", { query: "?secao=telas", status: { ...status, settings: { ...status.settings, language: lang } } });
            await check(page, `stage ${n} ${lang}`, `stage-${n}-${lang}`);
            await page.close();
        }
    }
});

const STEPS = [
    ["idle", []],
    ["searching", [{ step: "searching", port: 45123 }]],
    ["found", [{ step: "found", name: '<b>Ana</b> & {d}', code: "123 456" }]],
    ["waiting", [{ step: "waiting", name: "Ana" }]],
    ["done", [{ step: "done", name: "Ana" }]],
    ["failed", [{ step: "failed", reason: "apareceu a tempo" }]],
    ["failed-generic", [{ step: "failed", reason: "<img src=x onerror=\"window.__pwned=2\">" }]],
    ["no-network", [{ step: "searching", port: 1 }, { step: "found", name: "Ana", code: "123 456" }]],
];
const QR = '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="2" height="2"/></svg>\n';

test("sweep: pairing steps and the welcome", async () => {
    for (const lang of LANGS) {
        const options = { status: { ...fixture("status-none"), settings: { ...fixture("status-none").settings, language: lang } } };
        for (const [name, steps] of STEPS) {
            const page = await openPage(env, "parear", options);
            await page.evaluate(([svg, fail]) => TLFake.answer("codigo_qr", () => (fail ? Promise.reject("sem_rede") : svg)), [QR, name === "no-network"]);
            for (const step of steps) await page.evaluate((s) => TLFake.emit("pareamento", s), step);
            await check(page, `pairing ${name} ${lang}`, `parear-${name}-${lang}`);
            await page.close();
        }
        for (const [ua, suffix] of [[null, ""], ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "-mac"]]) {
            const info = { ...fixture("info-nada"), accessibility: false };
            const page = await openPage(env, "boas-vindas", { ...options, info, userAgent: ua, size: { width: 560, height: 520 } });
            await check(page, `welcome${suffix} ${lang}`, `boas-vindas${suffix}-${lang}`);
            await page.close();
        }
    }
});

test("sweep: the help form with its errors and confirmation", async () => {
    for (const lang of LANGS) {
        const status = fixture("status-hostile");
        const page = await openPage(env, "main", {
            query: "?secao=ajuda",
            status: { ...status, settings: { ...status.settings, language: lang } },
            answers: { enviar_suporte: { fail: "offline: <b>x</b>" } },
        });
        await page.fill("#help-email", "<b>x</b>&\"'{d}@x.y");
        await page.fill("#help-message", "<b>Meu</b> PC & {d}");
        await page.click('[data-act="helpSend"]');
        await settle(page);
        await check(page, `help refused ${lang}`, `ajuda-erro-${lang}`);
        await page.evaluate(() => TLFake.answer("enviar_suporte", { numero: 1234, confirmacao: false }));
        await page.click('[data-act="helpSend"]');
        await settle(page);
        await check(page, `help done ${lang}`, `ajuda-feito-${lang}`);
        assert.ok((await page.innerText('[role="status"]')).includes("<b>x</b>&\"'{d}@x.y"));
        await page.close();
    }
});
