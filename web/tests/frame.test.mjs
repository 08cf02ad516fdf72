// The page frame on the bridge's double: view choice, the refresh cycle, events, toasts,
// dragging, window growth and error reporting.
import assert from "node:assert/strict";
import { test } from "node:test";
import { appText, calls, clearCalls, emit, justAfterPeriodicRefresh, openPage, settle, useBrowser } from "./harness.mjs";

const env = useBrowser();

test("the fragment chooses the view", async () => {
    const rows = [
        // fragment, root classes wanted, what is drawn
        ["", ["main"], ".sidebar"],
        ["main", ["main"], ".sidebar"],
        ["painel", ["panel"], ".hero"],
        ["identificar", ["sub"], ".tile"],
        ["identificar-3", ["sub"], ".tile"],
        ["outra-janela", ["sub"], ".sidebar"],
    ];
    for (const [fragment, classes, drawn] of rows) {
        const page = await openPage(env, fragment);
        const root = await page.evaluate(() => [...document.documentElement.classList]);
        for (const c of [...classes, "os-linux"]) assert.ok(root.includes(c), `${fragment}: ${root}`);
        assert.ok(await page.$(drawn), `${fragment} draws ${drawn}`);
        if (fragment.startsWith("identificar")) {
            assert.equal(await page.textContent(".tile"), fragment === "identificar" ? "1" : "3");
            assert.deepEqual(await calls(page), [], "the identify view sends nothing");
        }
        await page.close();
    }
});

test("nothing is drawn before the first status, and the view as soon as it arrives", async () => {
    const page = await openPage(env, "main", { answers: { estado: { fail: "ainda não" } } });
    await page.click("body");
    await emit(page, "kiv", { kind: "changed" });
    await settle(page, 200);
    assert.equal(await page.innerHTML("#app"), "");
    await page.evaluate(() => TLFake.answer("estado", { id: "a".repeat(64), name: "Eu", peers: [], settings: {} }));
    await emit(page, "abriu", null);
    await settle(page);
    assert.ok(await page.$(".sidebar"));
    await page.close();
});

test("core events refresh once per burst, log lines never, and the panel alone toasts a file", async () => {
    for (const label of ["painel", "main"]) {
        const page = await openPage(env, label);
        await justAfterPeriodicRefresh(page);
        await emit(page, "kiv", { kind: "log", text: "linha" });
        await settle(page, 400);
        assert.equal((await calls(page, "estado")).length, 0, "log");
        for (let i = 0; i < 10; i++) {
            await emit(page, "kiv", { kind: "changed" });
            await page.clock.runFor(14);
        }
        assert.equal((await calls(page, "estado")).length, 0, "still within 150 ms of the last");
        await settle(page, 160);
        assert.equal((await calls(page, "estado")).length, 1, "one refresh");
        await emit(page, "kiv", { kind: "fileReceived", from: "Estúdio", path: "/x/a.txt" });
        await settle(page);
        const toast = await page.$("body > .toast");
        if (label === "painel") assert.equal(await toast.textContent(), "Chegou um arquivo de Estúdio");
        else assert.equal(toast, null);
        await page.close();
    }
});

test("toasts: a second one restarts the 3800 ms, a cancelled file dialog shows none", async () => {
    const page = await openPage(env, "painel", { answers: { enviar_arquivo: "" } });
    await page.evaluate(() => toast("um"));
    await page.clock.runFor(3000);
    await page.evaluate(() => toast("dois"));
    await page.clock.runFor(3000);
    assert.equal(await page.textContent("body > .toast"), "dois");
    await page.clock.runFor(801);
    assert.equal(await page.$("body > .toast"), null);
    await page.evaluate(() => sendFile("b".repeat(64)));
    await settle(page);
    assert.deepEqual((await calls(page, "enviar_arquivo")).map((c) => c.args), [{ dispositivo: "b".repeat(64) }]);
    assert.equal(await page.$("body > .toast"), null);
    await page.close();
});

test("dragging and maximising start only from free parts of a drag zone", async () => {
    const main = await openPage(env, "main");
    const win = () => main.evaluate(() => ({ ...TLFake.window }));
    await main.click(".sidebar .nav");
    assert.equal((await win()).drags, 0, "a button inside the zone");
    await main.click(".sidebar .wordmark");
    assert.equal((await win()).drags, 1, "its free text");
    await main.dblclick(".content header h1");
    assert.equal((await win()).maximized, true);
    await main.close();
    const pairing = await openPage(env, "parear");
    await pairing.dblclick(".drag-strip", { force: true });
    assert.equal(await pairing.evaluate(() => TLFake.window.maximized), false);
    await pairing.close();
    const panel = await openPage(env, "painel");
    await panel.keyboard.press("Escape");
    assert.equal(await panel.evaluate(() => TLFake.window.hidden), true);
    await panel.close();
});

test("ago at its boundaries", async () => {
    const page = await openPage(env, "main");
    const rows = [
        [0, "agora"],
        [59, "agora"],
        [60, "há 1 min"],
        [89, "há 1 min"],
        [90, "há 2 min"],
        [3569, "há 59 min"],
        [3570, "há 1 h"],
        [-30, "agora"],
    ];
    for (const [seconds, want] of rows) {
        assert.equal(await page.evaluate((s) => ago(Date.now() / 1000 - s), seconds), want, String(seconds));
    }
    await page.close();
});

test("fitWindow grows the window only when more than 2 pixels are missing", async () => {
    const page = await openPage(env, "main");
    for (const [missing, asked] of [[2, null], [3, 720 + 3 + 12]]) {
        await clearCalls(page);
        await page.evaluate((m) => {
            document.getElementById("app").innerHTML =
                `<div class="window"><main class="content"><div class="scroll" style="height:100px;flex:none"><div style="height:${100 + m}px"></div></div></main></div>`;
            fitWindow();
        }, missing);
        await settle(page);
        const sent = (await calls(page, "ajustar_janela")).map((c) => c.args.altura);
        assert.deepEqual(sent, asked === null ? [] : [asked], `missing ${missing}`);
    }
    await page.close();
});

test("page errors reach the log through registrar", async () => {
    const page = await openPage(env, "main", { answers: { abrir_pasta: { fail: "pasta sumiu" } } });
    await clearCalls(page);
    await page.evaluate(() => queueMicrotask(() => {
        throw new Error("quebrou");
    }));
    await page.click('.sidebar .nav[data-v="arquivos"]');
    await page.click('[data-act="folder"]');
    await settle(page);
    const lines = (await calls(page, "registrar")).map((c) => c.args.texto);
    assert.ok(lines.some((l) => /^erro na interface \(main\): Uncaught Error: quebrou em \S*:\d+$/.test(l)), lines.join("\n"));
    assert.ok(lines.includes("erro na interface (main): pasta sumiu"), lines.join("\n"));
    await page.close();
});

test("a failed estado or info leaves the page as it was; a failed som keeps the sound", async () => {
    const page = await openPage(env, "main", { query: "?secao=som", sound: { ligado: true, silenciar: false, volume: 0.4, tocando: "Ana", mandando: null } });
    const before = await appText(page);
    for (const cmd of ["estado", "info"]) {
        await page.evaluate((c) => TLFake.fail(c, "falhou"), cmd);
        await page.evaluate(() => {
            S.name = "mudado sem render";
        });
        await page.evaluate(() => refresh());
        await settle(page);
        assert.equal(await appText(page), before, cmd);
        await page.evaluate(() => TLFake.answer("estado", null));
    }
    await page.close();
    const sound = await openPage(env, "main", { query: "?secao=som", sound: { ligado: true, silenciar: false, volume: 0.4, tocando: "Ana", mandando: null } });
    await sound.evaluate(() => TLFake.fail("som", "falhou"));
    await sound.evaluate(() => refresh());
    await settle(sound);
    assert.equal(await sound.inputValue("#sound-volume"), "40");
    assert.match(await appText(sound), /Tocando o som de Ana/);
    await sound.close();
});
