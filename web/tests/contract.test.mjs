// The bridge's own contract over the page-test double, and the list of the commands and events
// the pages use: every name and argument the page scripts use is in it.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { COMMANDS, ROOT, UI, openPage, useBrowser } from "./harness.mjs";

const env = useBrowser();

test("the bridge contract passes over the double", async () => {
    const page = await env.context.newPage();
    await page.addInitScript({ path: path.join(ROOT, "desktop/bridge/fake-transport.js") });
    await page.addInitScript({ path: path.join(ROOT, "desktop/bridge/bridge.js") });
    await page.addInitScript({ path: path.join(ROOT, "desktop/bridge/contract.js") });
    await page.goto(env.base + "index.html#contrato");
    const result = await page.evaluate(() => TLContract.run());
    assert.deepEqual(result.failed, []);
    assert.ok(result.ok && result.passed.length > 0);
    await page.close();
});

const pageScripts = () =>
    ["markup.js", "editor.js", "app.js", "celular.js"].filter((f) => fs.existsSync(path.join(UI, f))).map((f) => fs.readFileSync(path.join(UI, f), "utf8"));

test("every command, argument and event the page scripts use is listed", () => {
    let seen = 0;
    for (const source of pageScripts()) {
        for (const m of source.matchAll(/\binvoke\("([^"]+)"(?:,\s*\{([^}]*)\})?/g)) {
            seen += 1;
            const [, cmd, args = ""] = m;
            assert.ok(Object.hasOwn(COMMANDS.commands, cmd), `command ${cmd}`);
            const names = [...args.matchAll(/(?:^|,)\s*([a-z_]+)\s*(?::|,|$)/g)].map((a) => a[1]);
            for (const name of names) assert.ok(COMMANDS.commands[cmd].includes(name), `${cmd} argument ${name}`);
        }
        for (const m of source.matchAll(/\blisten\("([^"]+)"/g)) assert.ok(COMMANDS.events.includes(m[1]), `event ${m[1]}`);
    }
    assert.ok(seen > 20);
});

test("what the pages send at run time is in the list", async () => {
    const page = await openPage(env, "main", { query: "?secao=geral" });
    for (const section of ["telas", "dispositivos", "area", "teclado", "som", "arquivos", "geral", "ajuda"]) {
        await page.evaluate((s) => showSection(s, true), section);
        for (const el of await page.$$('#app [data-act]:not([data-act="quit"]):not([data-act="section"]):not([disabled])')) await el.click({ trial: false }).catch(() => {});
    }
    const sent = await page.evaluate(() => TLFake.calls.filter((c) => c.kind === "invoke"));
    for (const { cmd, args } of sent) {
        assert.ok(Object.hasOwn(COMMANDS.commands, cmd), cmd);
        for (const name of Object.keys(args)) assert.ok(COMMANDS.commands[cmd].includes(name), `${cmd} ${name}`);
    }
    await page.close();
});
