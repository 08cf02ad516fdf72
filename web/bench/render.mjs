// Render time of the panel and of each main section with 40 peers, in headless chromium: median
// and 99th percentile of a render (markup built and put in place, layout forced) when a refresh
// brings the same state, when it brings one computer connected or disconnected, and, for
// comparison, when the view is drawn from nothing; also as a ratio to one 60 Hz frame.
// Each render runs in a task of its own after a frame, as the page's refreshes do, so what a
// render leaves to the frame and to the garbage collector's tasks is not counted in the next.
// Before measuring, the view is drawn and every case runs unmeasured a few times: a page that
// refreshes all day runs compiled code; collections that the renders' garbage forces are counted.
// Run by hand: node web/bench/render.mjs [runs per case] (with fewer than 100, the p99 is the maximum)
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
const WARM_UP = 20;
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
// The same with the second computer (peer 1) disconnected.
const changed = { ...base, peers: peers.map((p, i) => (i === 1 ? { ...p, connected: false } : p)) };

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
        async ([sec, runs, warmUp, statuses]) => {
            const root = document.getElementById("app");
            const nextTask = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
            const timed = async (before) => {
                const out = [];
                for (let i = 0; i < warmUp + runs; i++) {
                    await nextTask();
                    before(i);
                    const start = performance.now();
                    render();
                    document.body.offsetHeight;
                    if (i >= warmUp) out.push(performance.now() - start);
                }
                return out;
            };
            if (sec) section = sec;
            render();
            await document.fonts.ready;
            const unchanged = await timed(() => {});
            const onePeer = await timed((i) => (S = normStatus(statuses[(i + 1) % 2])));
            S = normStatus(statuses[0]);
            const fromNothing = await timed(() => {
                forgetDrawn(root);
                root.replaceChildren();
            });
            return { unchanged, onePeer, fromNothing };
        },
        [section, RUNS, WARM_UP, [status, changed]],
    );
    await page.close();
    const stats = (xs) => {
        xs.sort((a, b) => a - b);
        const pick = (q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))];
        return { median: pick(0.5), p99: pick(0.99) };
    };
    return Object.fromEntries(Object.entries(times).map(([k, xs]) => [k, stats(xs)]));
}

const views = [["painel", null], ...["telas", "dispositivos", "area", "teclado", "som", "arquivos", "geral"].map((s) => ["main", s])];
const load = os.loadavg().map((x) => x.toFixed(1)).join(" ");
console.log(`render of a view, 40 peers, ${RUNS} runs per case after ${WARM_UP} unmeasured; load average ${load} on ${os.cpus().length} cores`);
console.log("goal: p99 of a refresh at most 0.5 of a 60 Hz frame (8.3 ms); times in ms, then p99 over one frame");
console.log("view                  same state: median  p99  /frame  one peer: median  p99  /frame  from nothing: median  p99  /frame");
const cell = ({ median, p99 }) => `${median.toFixed(2).padStart(8)} ${p99.toFixed(2).padStart(7)} ${(p99 / FRAME_MS).toFixed(2).padStart(6)}`;
for (const [label, section] of views) {
    const r = await measure(label, section);
    const name = section ? `main/${section}` : label;
    console.log(`${name.padEnd(20)} ${cell(r.unchanged).padStart(27)} ${cell(r.onePeer).padStart(24)} ${cell(r.fromNothing).padStart(28)}`);
}
await context.close();
fs.rmSync(profile, { recursive: true, force: true });
