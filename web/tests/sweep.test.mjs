// Every view × fixture × language: no table key shown as text, no text spilling out of its box
// (the ellipsis elements cut on purpose), and hostile text shown literally without effect.
// Screenshots of each view and language go under the build folder for review by eye.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { SHOTS, fixture, openPage, settle, useBrowser } from "./harness.mjs";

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

async function hover(page) {
    // Pointer handlers of injected markup would fire on hover.
    for (const el of (await page.$$("#app [data-v], #app strong")).slice(0, 30)) await el.hover({ force: true, trial: false }).catch(() => {});
}

async function check(page, where, shot) {
    await hover(page);
    await settle(page);
    if (shot) {
        fs.mkdirSync(SHOTS, { recursive: true });
        await page.screenshot({ path: path.join(SHOTS, shot + ".png") });
    }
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
