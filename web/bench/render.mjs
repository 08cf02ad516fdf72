// What a refresh of the panel and of each main section costs with 40 paired peers (28 computers
// with 1 to 4 monitors, 12 phones, a quarter offline, some placed), in headless chromium, up to
// the end of the frame that shows it: the script work from the page's request for the state to
// the end of its microtasks, plus the next frame's animation callbacks, style, layout and paint
// (not the wait for that frame). Cases: a refresh that brings the same state, one where a peer
// was renamed (each run another peer), one where a computer disconnected or came back, and, for
// comparison, the view drawn from nothing. Median and 99th percentile, and the p99 as a ratio to
// one 60 Hz frame.
// Each refresh starts in a task of its own after a frame, as the page's do. Before measuring,
// every case runs unmeasured a few times: a page that refreshes all day runs compiled code;
// collections that the refreshes' garbage forces are counted.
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
const hex = (i) => i.toString(16).padStart(64, "0");
const isPhone = (i) => i % 10 === 3 || i % 10 === 6 || i % 10 === 9;
const monitorsOf = (i) =>
    Array.from({ length: 1 + (i % 4) }, (_, k) => (i % 5 === 1 ? { x: k * 1512, y: 0, w: 1512, h: 982 } : { x: k * 1920, y: 0, w: 1920, h: 1080 }));
const EDGES = ["left", "right", "top", "bottom"];
const peers = Array.from({ length: 40 }, (_, i) => {
    const phone = isPhone(i);
    const monitors = phone ? [] : monitorsOf(i);
    return {
        id: hex(i + 1),
        name: phone ? `Celular ${i}` : `Computador ${i}`,
        connected: i % 4 !== 0,
        kind: phone ? "phone" : "computer",
        os: phone ? "android" : i % 5 === 1 ? "macos" : i % 2 ? "windows" : "linux",
        monitors,
        monitor_numbers: monitors.map((_, k) => k + 1),
        placement: null,
        mirroring: false,
    };
});
// Every third computer is placed; a few phones show on a computer's monitor.
const placement = Object.fromEntries(
    peers.filter((p, i) => p.kind === "computer" && i % 3 === 0).map((p, i) => [p.id, { edge: EDGES[i % 4], offset: (i % 5) / 4, at: 1765000000 }]),
);
for (const p of peers) if (placement[p.id]) p.placement = placement[p.id];
const computerIds = peers.filter((p) => p.kind === "computer").map((p) => p.id);
const phoneScreens = Object.fromEntries(
    peers.filter((p) => p.kind === "phone").slice(0, 6).map((p, i) => [p.id, { computer: i % 2 ? base.id : computerIds[1 + 3 * i], monitor: 1, at: 1765000000 }]),
);
const status = { ...base, peers, settings: { ...base.settings, placement, phone_screens: phoneScreens } };
const withPeer = (i, change) => ({ ...status, peers: peers.map((p, k) => (k === i ? { ...p, ...change } : p)) });
// The same with the second peer, a connected computer, disconnected.
const disconnected = withPeer(1, { connected: false });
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
    const query = section ? `?secao=${section}` : "";
    await page.goto(`file://${path.join(root, "web/ui/index.html")}${query}#${label}`);
    await page.waitForFunction(() => typeof S !== "undefined" && S !== null);
    const times = await page.evaluate(
        async ([runs, warmUp, states]) => {
            const root = document.getElementById("app");
            const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
            // The frame's work ends where the first task after its rendering starts.
            const nextFrameWork = () =>
                new Promise((resolve) =>
                    requestAnimationFrame(() => {
                        const start = performance.now();
                        const channel = new MessageChannel();
                        channel.port1.onmessage = () => resolve(performance.now() - start);
                        channel.port2.postMessage(null);
                    }),
                );
            const timed = async (before, work) => {
                const out = [];
                for (let i = 0; i < warmUp + runs; i++) {
                    await afterFrame();
                    before(i);
                    // Asked before the refresh, so it is the frame's first callback.
                    const frame = nextFrameWork();
                    const start = performance.now();
                    await work();
                    const script = performance.now() - start;
                    const total = script + (await frame);
                    if (i >= warmUp) out.push(total);
                }
                return out;
            };
            const answer = (s) => TLFake.answer("estado", s);
            await document.fonts.ready;
            await refresh();
            const same = await timed(() => {}, refresh);
            // Each refresh finds one more peer renamed, every peer in turn.
            const renamed = structuredClone(states.status);
            const rename = await timed((i) => {
                const peer = renamed.peers[i % renamed.peers.length];
                peer.name = `${peer.name.replace(/ \(\d+\)$/, "")} (${i})`;
                answer(renamed);
            }, refresh);
            const onePeer = await timed((i) => answer(i % 2 ? states.status : states.disconnected), refresh);
            answer(states.status);
            await refresh();
            const fromNothing = await timed(
                () => {
                    forgetDrawn(root);
                    root.replaceChildren();
                },
                async () => render(),
            );
            return { same, rename, onePeer, fromNothing };
        },
        [RUNS, WARM_UP, { status, disconnected }],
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
const only = process.env.VIEWS ? process.env.VIEWS.split(",") : null;
const load = os.loadavg().map((x) => x.toFixed(1)).join(" ");
console.log(`refresh of a view to the end of its frame, 40 peers, ${RUNS} runs per case after ${WARM_UP} unmeasured; load average ${load} on ${os.cpus().length} cores`);
console.log("goal: a peer renamed, panel and telas: p99 at most one 60 Hz frame (16.7 ms), median at most 4 ms; times in ms, then p99 over one frame");
console.log("view                   same state: median    p99  /frame   renamed: median    p99  /frame   one peer: median    p99  /frame   from nothing: median    p99  /frame");
const cell = ({ median, p99 }) => `${median.toFixed(2).padStart(8)} ${p99.toFixed(2).padStart(6)} ${(p99 / FRAME_MS).toFixed(2).padStart(6)}`;
for (const [label, section] of views) {
    const name = section ? `main/${section}` : label;
    if (only && !only.includes(name)) continue;
    const r = await measure(label, section);
    console.log(`${name.padEnd(20)} ${cell(r.same).padStart(28)} ${cell(r.rename).padStart(25)} ${cell(r.onePeer).padStart(26)} ${cell(r.fromNothing).padStart(30)}`);
}
await context.close();
fs.rmSync(profile, { recursive: true, force: true });
