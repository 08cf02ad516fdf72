// Render time of the panel and of each main section with 40 peers, in headless chromium:
// median and 99th percentile of a full render (markup built and put in place, layout forced),
// also as a ratio to one 60 Hz frame. Run by hand: node web/bench/render.mjs [runs]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(path.join(root, "web/tests/package.json"));
const { chromium } = require("playwright-core");
const { CHROMIUM_ARGS } = await import(path.join(root, "web/tests/harness.mjs"));

const RUNS = Number(process.argv[2] || 300);
const FRAME_MS = 1000 / 60;
const fixture = (name) => JSON.parse(fs.readFileSync(path.join(root, "web/tests/fixtures", name + ".json"), "utf8"));

const base = fixture("status-three");
const peers = Array.from({ length: 40 }, (_, i) => ({
    ...base.peers[i % 3],
    id: i.toString(16).padStart(64, "0"),
    name: `Dispositivo ${i}`,
    connected: i % 4 !== 0,
}));
const status = { ...base, peers };

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tessaloom-bench-"));
const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    env: { ...process.env, HOME: profile },
});

async function measure(label, section) {
    const page = await context.newPage();
    await page.setViewportSize(label === "painel" ? { width: 356, height: 900 } : { width: 1160, height: 720 });
    await page.addInitScript({ path: path.join(root, "desktop/bridge/fake-transport.js") });
    await page.addInitScript({ path: path.join(root, "desktop/bridge/bridge.js") });
    await page.addInitScript(
        ([s, i, so]) => {
            TLFake.answer("estado", s);
            TLFake.answer("info", i);
            TLFake.answer("som", so);
            for (const c of ["ajustar_painel", "ajustar_janela", "registrar"]) TLFake.answer(c, null);
        },
        [status, fixture("info-disponivel"), fixture("sound-playing")],
    );
    await page.goto(`file://${path.join(root, "web/ui/index.html")}#${label}`);
    await page.waitForFunction(() => typeof S !== "undefined" && S !== null);
    const times = await page.evaluate(
        ([sec, runs]) => {
            if (sec) section = sec;
            const out = [];
            for (let i = 0; i < runs; i++) {
                const start = performance.now();
                render();
                document.body.offsetHeight;
                out.push(performance.now() - start);
            }
            return out;
        },
        [section, RUNS],
    );
    await page.close();
    times.sort((a, b) => a - b);
    const pick = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    return { median: pick(0.5), p99: pick(0.99) };
}

const views = [["painel", null], ...["telas", "dispositivos", "area", "teclado", "som", "arquivos", "geral"].map((s) => ["main", s])];
console.log(`render of a whole view, 40 peers, ${RUNS} runs (target: p99 at most 0.25 of a 60 Hz frame)`);
console.log("view                 median ms  p99 ms  p99/frame");
for (const [label, section] of views) {
    const { median, p99 } = await measure(label, section);
    const name = section ? `main/${section}` : label;
    console.log(`${name.padEnd(20)} ${median.toFixed(3).padStart(9)} ${p99.toFixed(3).padStart(7)} ${(p99 / FRAME_MS).toFixed(3).padStart(10)}`);
}
await context.close();
fs.rmSync(profile, { recursive: true, force: true });
