// The arrangement stage with 8 computers of 4 monitors each, in headless chromium: the time of
// `layoutStage` drawing the stage from nothing, as after a resize (markup built, put in place,
// layout forced), and the cost of one pointer move while a group is dragged (handler, style and
// layout), each as a ratio to one 60 Hz frame. Targets: at most 0.25 and 0.05.
// Run by hand: node web/bench/stage.mjs [runs]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(path.join(root, "web/tests/package.json"));
const { chromium } = require("playwright-core");
const { CHROMIUM_ARGS } = await import(path.join(root, "web/tests/harness.mjs"));

const RUNS = Number(process.argv[2] || 200);
const FRAME_MS = 1000 / 60;
const fixture = (name) => JSON.parse(fs.readFileSync(path.join(root, "web/tests/fixtures", name + ".json"), "utf8"));

const base = fixture("status-three");
const monitors = [0, 1, 2, 3].map((i) => ({ x: i * 1920, y: 0, w: 1920, h: 1080 }));
const peers = Array.from({ length: 8 }, (_, i) => ({
    ...base.peers[0],
    id: i.toString(16).padStart(64, "0"),
    name: `Computador ${i}`,
    monitors,
    monitor_numbers: [1, 2, 3, 4],
}));
const status = { ...base, peers, settings: { ...base.settings, placement: {} } };

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tessaloom-bench-"));
const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    env: { ...process.env, HOME: profile },
});

const page = await context.newPage();
await page.setViewportSize({ width: 1160, height: 720 });
await page.addInitScript({ path: path.join(root, "desktop/bridge/fake-transport.js") });
await page.addInitScript({ path: path.join(root, "desktop/bridge/bridge.js") });
await page.addInitScript(
    ([s, i, so]) => {
        TLFake.answer("estado", s);
        TLFake.answer("info", i);
        TLFake.answer("som", so);
        for (const c of ["ajustar_janela", "registrar"]) TLFake.answer(c, null);
    },
    [status, fixture("info-nada"), fixture("sound-off")],
);
await page.goto(`file://${path.join(root, "web/ui/index.html")}?secao=telas#main`);
await page.waitForFunction(() => typeof S !== "undefined" && S !== null && document.querySelector(".group[data-peer]"));

const result = await page.evaluate((runs) => {
    const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
    const layout = [];
    const stage = document.getElementById("stage");
    for (let i = 0; i < runs; i++) {
        forgetDrawn(stage);
        stage.replaceChildren();
        const start = performance.now();
        layoutStage();
        document.body.offsetHeight;
        layout.push(performance.now() - start);
    }
    const group = document.querySelector(".group[data-peer]");
    const r = group.getBoundingClientRect();
    const at = (x, y) => ({ clientX: x, clientY: y, button: 0, pointerId: 1, bubbles: true });
    group.dispatchEvent(new PointerEvent("pointerdown", at(r.x + 20, r.y + 20)));
    const moves = [];
    for (let i = 0; i < runs; i++) {
        const start = performance.now();
        window.dispatchEvent(new PointerEvent("pointermove", at(r.x + 30 + (i % 50), r.y + 30)));
        document.body.offsetHeight;
        moves.push(performance.now() - start);
    }
    window.dispatchEvent(new PointerEvent("pointerup", at(r.x + 30, r.y + 30)));
    return { layout: [percentile(layout, 0.5), percentile(layout, 0.99)], move: [percentile(moves, 0.5), percentile(moves, 0.99)] };
}, RUNS);

const line = (label, [median, p99], target) =>
    console.log(`${label.padEnd(34)} median ${median.toFixed(3)} ms  p99 ${p99.toFixed(3)} ms  median/frame ${(median / FRAME_MS).toFixed(3)} (target ≤ ${target})`);
line("layoutStage, 8 computers × 4", result.layout, 0.25);
line("one pointer move during a drag", result.move, 0.05);
await context.close();
fs.rmSync(profile, { recursive: true, force: true });
