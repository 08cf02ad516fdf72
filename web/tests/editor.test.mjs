// The arrangement editor: its geometry as tables on the page's own functions, and the drag,
// draft, test, identify and phone strips driven with real pointer moves on the double.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { calls, clearCalls, emit, fixture, openPage, settle, useBrowser } from "./harness.mjs";

const env = useBrowser();
const here = path.dirname(fileURLToPath(import.meta.url));
const three = fixture("status-three");
const withStatus = (over) => ({ ...three, ...over, settings: { ...three.settings, ...(over.settings || {}) } });
const [, STUDIO, ANA, PIXEL] = [null, ...three.peers.map((p) => p.id)];
const toastText = (page) => page.evaluate(() => document.querySelector("body > .toast")?.textContent ?? null);
const openScreens = (options = {}) => openPage(env, "main", { query: "?secao=telas", ...options });
const ME = { x: 0, y: 0, w: 1920, h: 1080 };

test("arrangement geometry on the examples", async () => {
    const page = await openScreens();
    const rows = [
        // expression evaluated in the page, expected value
        ["snap(ME, {w: 1512, h: 982}, {x: 1920, y: -100})", { edge: "right", offset: 0 }],
        ["pushOut({x: 1800, y: 0, w: 1512, h: 982}, ME)", { x: 1920, y: 0, w: 1512, h: 982 }],
        ["pushOut({x: 1820, y: 980, w: 100, h: 100}, ME)", { x: 1820, y: 1080, w: 100, h: 100 }],
        ["pushOut({x: 1920, y: 0, w: 100, h: 100}, ME)", { x: 1920, y: 0, w: 100, h: 100 }],
        ["snap(ME, {w: 1920, h: 1080}, {x: 1920, y: 1080})", { edge: "right", offset: 0.5 }],
        ["snap(ME, {w: 1000, h: 1080}, {x: -1000, y: 300})", { edge: "left", offset: 0.5 }],
        ["snap(ME, {w: 1000, h: 1500}, {x: 1920, y: -210})", { edge: "right", offset: 0.5 }],
        ["snap(ME, {w: 1000, h: 1500}, {x: 1920, y: 0})", { edge: "right", offset: 0 }],
        ["placeGroup(ME, {w: 1000, h: 1500}, {edge: 'right', offset: 0.5}, 0)", { x: 1920, y: -210 }],
        ["placeGroup(ME, {w: 1512, h: 982}, {edge: 'right', offset: 0, x: 1, y: -100 / 1080}, 9)", { x: 1920, y: -100 }],
        ["placeGroup(ME, {w: 100, h: 100}, {edge: 'top', offset: null}, 10)", { x: 910, y: -110 }],
        ["bbox([{x: 0, y: 0, w: 10, h: 10}, {x: -5, y: 20, w: 10, h: 10}])", { x: -5, y: 0, w: 15, h: 30 }],
    ];
    for (const [expr, expected] of rows) {
        const got = await page.evaluate(`(() => { const ME = ${JSON.stringify(ME)}; return ${expr}; })()`);
        assert.deepEqual(got, expected, expr);
    }
    const bar = (group) =>
        page.evaluate((g) => {
            const el = document.createElement("div");
            el.innerHTML = String(passBar({ x: 0, y: 0, w: 1920, h: 1080 }, g, 0, 0, 1));
            const s = el.firstChild.style;
            return [s.left, s.top, s.width, s.height].map(parseFloat);
        }, group);
    assert.deepEqual(await bar({ x: 1920, y: -100, w: 1512, h: 982, edge: "right" }), [1916, 4, 8, 874], "bar from 0 to 882, inset 4");
    assert.deepEqual(await bar({ x: 2000, y: 1200, w: 1512, h: 982, edge: "right" }), [1916, 922, 8, 154], "diagonal: 15 % at the nearest end");
    assert.deepEqual(await bar({ x: 500, y: -900, w: 400, h: 900, edge: "top" }), [504, -4, 392, 8]);
    await page.close();
});

test("two unplaced computers sit right and left, and a broken size draws no NaN", async () => {
    const peers = three.peers.slice(0, 2).map((p) => ({ ...p, monitors: p.id === ANA ? [{ x: 0, y: 0, w: 0, h: "x" }] : p.monitors }));
    const page = await openScreens({ status: withStatus({ peers, settings: { placement: {} } }) });
    const model = await page.evaluate(() => stageModel(800, 400));
    const gap = 4480 * 0.012;
    assert.deepEqual(model.groups.map((g) => g.at), [
        { x: 4480 + gap, y: (1440 - 1080) / 2 },
        { x: -1 - gap, y: (1440 - 1) / 2 },
    ]);
    assert.equal(await page.$$eval(".group .badge", (b) => b.map((x) => x.textContent).join()), "arraste para posicionar,arraste para posicionar");
    assert.equal(await page.$$eval(".stage .bar", (b) => b.length), 0);
    assert.ok(!(await page.innerHTML("#stage")).includes("NaN"));
    assert.equal(await page.isDisabled('[data-act="apply"]'), true);
    await page.close();
});

// Looked up and measured in one evaluation: page.$eval takes two round trips, and a periodic
// refresh between them would leave a detached element that measures all zeros.
const rectOf = (page, selector) =>
    page.evaluate((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
    }, selector);

// The `aplicar` records the editor sends are committed, and a C++ test reads each one back
// through the settings reader. UPDATE_GOLDEN=1 rewrites them.
function matchesGolden(name, sent) {
    const file = path.join(here, "golden", name + ".json");
    if (process.env.UPDATE_GOLDEN) fs.writeFileSync(file, JSON.stringify(sent, null, 2) + "\n");
    assert.deepEqual(sent, JSON.parse(fs.readFileSync(file, "utf8")), name);
}

async function dragBy(page, selector, dx, dy, during) {
    const box = await rectOf(page, selector);
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 2, y + 1);
    await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 3 });
    if (during) await during();
    await page.mouse.move(x + dx, y + dy, { steps: 3 });
    await page.mouse.up();
    await settle(page);
}

test("a dragged group is applied with only placement, mode and corners changed", async () => {
    const page = await openScreens();
    assert.equal(await page.isDisabled('[data-act="undo"]'), true);
    assert.equal(await page.isDisabled('[data-act="apply"]'), true);
    await dragBy(page, `.group[data-peer="${ANA}"]`, 30, 60);
    const record = await page.evaluate((id) => draft.placement[id], ANA);
    assert.deepEqual(Object.keys(record), ["edge", "offset", "x", "y"], "a new record without at");
    assert.equal(record.edge, "right");
    assert.equal(await page.isDisabled('[data-act="apply"]'), false);
    await page.click('[data-act="mode"][data-v="ctrl"]');
    await page.click('[data-act="corners"]');
    await clearCalls(page);
    await page.click('[data-act="apply"]');
    await settle(page);
    const [sent] = (await calls(page, "aplicar")).map((c) => c.args.ajustes);
    matchesGolden("aplicar-arrangement", sent);
    for (const key of Object.keys(three.settings)) {
        if (!["placement", "mode", "corners"].includes(key)) assert.deepEqual(sent[key], three.settings[key], key);
    }
    assert.equal(sent.mode, "ctrl");
    assert.equal(sent.corners, false);
    assert.deepEqual(sent.placement[STUDIO], three.settings.placement[STUDIO]);
    assert.equal(await toastText(page), "Arranjo aplicado");
    await page.close();
});

test("the draft through refreshes, Undo and a drag", async () => {
    const page = await openScreens();
    const moved = { [STUDIO]: { edge: "top", offset: 0.2, at: 1 } };
    const answerStatus = (settings) => page.evaluate((s) => TLFake.answer("estado", s), withStatus({ settings }));
    await answerStatus({ placement: moved });
    await page.evaluate(() => refresh());
    await settle(page);
    assert.deepEqual(await page.evaluate(() => draft.placement), moved, "a clean draft follows");
    await page.click('[data-act="mode"][data-v="touch"]');
    await answerStatus({ placement: {} });
    await page.evaluate(() => refresh());
    await settle(page);
    assert.deepEqual(await page.evaluate(() => [draft.mode, draft.placement]), ["touch", moved], "an edited draft stays");
    await page.click('[data-act="undo"]');
    assert.deepEqual(await page.evaluate(() => [draft.mode, draft.placement]), ["push", {}]);
    assert.equal(await page.isDisabled('[data-act="undo"]'), true);

    await answerStatus({});
    await page.evaluate(() => refresh());
    await settle(page);
    const group = `.group[data-peer="${STUDIO}"]`;
    await dragBy(page, group, -40, 0, async () => {
        const before = await page.$(group);
        await page.evaluate(() => refresh());
        await page.clock.runFor(4500);
        await settle(page);
        assert.ok(await before.evaluate((el) => el.isConnected && el.classList.contains("dragging")), "no render during the drag");
    });
    assert.ok(await page.evaluate((id) => Number.isFinite(draft.placement[id].x), STUDIO), "the drop is kept");
    await page.close();
});

test("crossing test, identify and the phone strip", async () => {
    // Tall enough that focusing the phone list scrolls nothing under the window's drag strip.
    const page = await openScreens({ status: withStatus({ monitor_numbers: [3, 0] }), size: { width: 1160, height: 900 } });
    await page.click('[data-act="test"]');
    assert.match(await page.innerText(".footer"), /Leve o ponteiro/);
    await emit(page, "kiv", { kind: "controlAway", to: "Estúdio" });
    assert.equal(await toastText(page), "Funcionou: o mouse passou para Estúdio.");
    await page.clock.runFor(4000);
    await page.click('[data-act="test"]');
    await page.clock.runFor(30000);
    await settle(page);
    assert.match(await toastText(page), /^O mouse não passou/);
    await page.clock.runFor(4000);
    await emit(page, "kiv", { kind: "controlAway", to: "Estúdio" });
    assert.equal(await toastText(page), null, "a late controlAway shows nothing");

    await clearCalls(page);
    await page.click('[data-act="identify"]');
    const [telas] = (await calls(page, "identificar")).map((c) => c.args.telas);
    assert.deepEqual(telas.map((m) => m.n), [3, 2]);
    assert.deepEqual(telas[1], { x: 2560, y: 0, w: 1920, h: 1080, n: 2 });

    await clearCalls(page);
    await page.selectOption(`[data-phone-screen="${PIXEL}"]`, "");
    await settle(page);
    const none = (await calls(page, "aplicar"))[0].args.ajustes;
    assert.deepEqual(none.phone_screens[PIXEL], { computer: "", monitor: null, at: 0 });
    matchesGolden("aplicar-phone-none", none);
    assert.equal(await toastText(page), null);

    await page.close();
});

test("a refresh while a button is held loses neither the click nor the new data", async () => {
    const renamed = withStatus({ peers: three.peers.map((p) => (p.id === ANA ? { ...p, name: "Ana nova" } : p)) });
    const rows = [
        // where the press ends, the identify calls it makes
        ["on the button", 1],
        ["off the button", 0],
    ];
    for (const [where, identifies] of rows) {
        const page = await openScreens();
        const button = await rectOf(page, '[data-act="identify"]');
        await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2);
        await page.mouse.down();
        await page.evaluate((s) => TLFake.answer("estado", s), renamed);
        await page.evaluate(() => refresh());
        await settle(page);
        if (where === "off the button") await page.mouse.move(button.x + button.width / 2, button.y - 200);
        await page.mouse.up();
        await settle(page);
        assert.equal((await calls(page, "identificar")).length, identifies, where);
        assert.equal(await page.innerText(`.group[data-peer="${ANA}"] .group-label`), "Ana nova", where);
        await page.close();
    }
});

test("a phone chip dropped on a monitor stores that monitor", async () => {
    const page = await openScreens({ size: { width: 1160, height: 900 } });
    const chip = await rectOf(page, `.phone-chip[data-phone="${PIXEL}"]`);
    const tile = await rectOf(page, `.mon[data-computer="${STUDIO}"]`);
    await page.mouse.move(chip.x + 10, chip.y + 10);
    await page.mouse.down();
    await page.mouse.move(tile.x + tile.width / 2, tile.y + tile.height / 2, { steps: 5 });
    // chromium may hand the last pointer move over with its next real frame.
    const highlighted = () => page.$$eval(".mon.target", (t) => t.map((x) => x.dataset.computer).join());
    for (let i = 0; i < 40 && (await highlighted()) === ""; i++) await new Promise((r) => setTimeout(r, 25));
    assert.equal(await highlighted(), STUDIO);
    await page.mouse.up();
    await settle(page);
    const onTile = (await calls(page, "aplicar"))[0].args.ajustes;
    assert.deepEqual(onTile.phone_screens[PIXEL], { computer: STUDIO, monitor: 1, at: 0 });
    matchesGolden("aplicar-phone-tile", onTile);
    assert.equal(await toastText(page), "A tela de Pixel 8 vai aparecer no monitor 1");
    assert.equal(await page.$(".phone-chip.floating"), null);
    await page.close();
});

test("a stored phone choice of another shape stays in the list unchanged", async () => {
    const odd = 'x|"<b>y</b>';
    const peers = three.peers.map((p) => (p.id === ANA ? { ...p, connected: false } : p));
    const screens = { [PIXEL]: { computer: odd, monitor: 1, at: 5 } };
    const page = await openScreens({ status: withStatus({ peers, settings: { phone_screens: screens } }) });
    const select = `[data-phone-screen="${PIXEL}"]`;
    assert.equal(await page.$eval(select, (s) => s.value), odd + "|1");
    assert.equal(await page.$eval(select, (s) => s.selectedOptions[0].textContent), "Monitor 1 · ?");
    assert.match(await page.innerText(".phone-strip"), /Abre em \?/);
    assert.equal(await page.isDisabled('.phone-strip [data-act="phoneShow"]'), true);
    await page.selectOption(select, odd + "|1");
    await page.$eval(select, (s) => s.dispatchEvent(new Event("change", { bubbles: true })));
    await settle(page);
    assert.deepEqual((await calls(page, "aplicar"))[0].args.ajustes.phone_screens[PIXEL], { computer: odd, monitor: 1, at: 0 });
    await page.close();
});

test("a resize lays out only the stage again", async () => {
    const page = await openScreens();
    const aside = await page.$(".aside");
    const width = async () => (await rectOf(page, `.group[data-peer="${ANA}"]`)).width;
    const before = await width();
    await page.setViewportSize({ width: 1400, height: 860 });
    // The resize event reaches the page with a real frame, not the test clock.
    for (let i = 0; i < 40 && (await width()) <= before; i++) await new Promise((r) => setTimeout(r, 25));
    assert.ok((await width()) > before, "the stage scale follows the window");
    assert.ok(await aside.evaluate((el) => el.isConnected), "the section itself is not redrawn");
    const wide = await width();
    await page.$eval("#stage", (stage) => (stage.style.maxWidth = "420px"));
    for (let i = 0; i < 40 && (await width()) >= wide; i++) await new Promise((r) => setTimeout(r, 25));
    assert.ok((await width()) < wide, "and its own size when the section around it changes");
    await page.close();
});

// What a rename changes is drawn over the elements already there: the renamed computer's group
// where it was, its monitors' options in each phone's list, the renamed phone's strip.
test("a rename shows in place on the stage and in the phone strip", async () => {
    const page = await openScreens();
    const group = `.group[data-peer="${STUDIO}"]`;
    const select = `[data-phone-screen="${PIXEL}"]`;
    const mark = () =>
        page.evaluate((sel) => {
            for (const el of [document.querySelector(sel.group), document.querySelector(".phone-strip"), ...document.querySelector(sel.select).options]) el.kept = true;
        }, { group, select });
    const look = () =>
        page.evaluate((sel) => {
            const g = document.querySelector(sel.group);
            const list = document.querySelector(sel.select);
            return {
                label: g.querySelector(".group-label .ellipsis").textContent,
                at: [g.style.left, g.style.top],
                kept: [g, document.querySelector(".phone-strip"), ...list.options].every((el) => el.kept === true),
                options: [...list.options].map((o) => o.textContent).filter((o) => o.includes("Estúdio")),
                chosen: list.value,
                phone: document.querySelector(".phone-strip .phone-chip strong").textContent,
            };
        }, { group, select });
    const before = await look();
    await mark();
    const peers = three.peers.map((p) => (p.id === STUDIO ? { ...p, name: "Estúdio 2" } : p.id === PIXEL ? { ...p, name: "Pixel 9" } : p));
    await page.evaluate((s) => TLFake.answer("estado", s), withStatus({ peers }));
    await page.evaluate(() => refresh());
    await settle(page);
    assert.deepEqual(await look(), {
        label: "Estúdio 2",
        at: before.at,
        kept: true,
        options: ["Monitor 1 · Estúdio 2"],
        chosen: before.chosen,
        phone: "Pixel 9",
    });
    await page.close();
});

// A refresh changes only what differs from the page: what it changes must show, and what the
// user holds (focus, a choice the shell refused) must come out as the stored state says.
test("a refresh shows a changed peer, keeps the focus and puts a refused choice back", async () => {
    const page = await openScreens();
    const tile = `.mon[data-computer="${STUDIO}"]`;
    await page.focus(tile);
    const peers = three.peers.map((p) => (p.id === ANA ? { ...p, name: "Ana nova", connected: false } : p));
    await page.evaluate((s) => TLFake.answer("estado", s), withStatus({ peers }));
    await page.evaluate(() => refresh());
    await settle(page);
    const label = (part) => page.innerText(`.group[data-peer="${ANA}"] .group-label ${part}`);
    assert.deepEqual([await label(".ellipsis"), await label(".badge")], ["Ana nova", "desligado"]);
    assert.ok(await page.$eval(`.mon[data-computer="${ANA}"]`, (m) => m.classList.contains("off")), "the disconnected computer's tile is faint");
    assert.ok(await page.$eval(tile, (m) => document.activeElement === m), "the focused tile of an unchanged group keeps the focus");
    const options = await page.$$eval(`[data-phone-screen="${PIXEL}"] option`, (o) => o.map((x) => x.textContent));
    assert.ok(!options.some((o) => o.includes("Ana nova")), "a disconnected computer's monitors leave the phone's list");

    const select = `[data-phone-screen="${PIXEL}"]`;
    const stored = await page.$eval(select, (s) => s.value);
    await page.evaluate(() => TLFake.fail("aplicar", "disco cheio"));
    await page.selectOption(select, "");
    await settle(page);
    assert.equal(await toastText(page), "Não deu para salvar o ajuste. Tente de novo.");
    assert.equal(await page.$eval(select, (s) => s.value), stored, "the refused choice gives way to the stored one");
    await page.close();
});
