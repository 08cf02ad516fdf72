// One phone stream (1080 × 2400, 60 fps, H.264) through the mirror page's frame path and through
// a bare WebCodecs decode-and-draw loop in the same headless chromium run. Prints, for both, the
// pictures drawn per second, the message-to-picture time (median, 99th percentile), how many
// messages reached the decoder and the time from the draw call to the picture on the canvas
// (the page may finish drawing after its draw call returns), then the page/bare
// ratios (goals: at least 0.9 of the pictures, at most 1.1 of the median time). Each message
// arrives in a task of its own, as the shell delivers them, and the page's keyframe requests are
// answered as the phone answers them: its next message is that picture coded as a keyframe (from
// a copy of the stream with a keyframe at every picture). The streams are made with Debian's
// ffmpeg on first use under the build folder. Run by hand: node web/bench/mirror.mjs [seconds]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(path.join(root, "web/tests/package.json"));
const { chromium } = require("playwright-core");
const { CHROMIUM_ARGS } = await import(path.join(root, "web/tests/harness.mjs"));

const SECONDS = Number(process.argv[2] || 5);
const folder = path.join(process.env.KIV_BUILD_DIR || path.join(root, "build"), "bench-data");

// The same encoder settings for both streams, so both carry the same parameter sets.
function stream(name, extra) {
    const file = path.join(folder, `phone-1080x2400-60-${SECONDS}s${name}.h264`);
    if (fs.existsSync(file)) return file;
    fs.mkdirSync(folder, { recursive: true });
    execFileSync("ffmpeg", [
        "-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=s=1080x2400:r=60:d=${SECONDS}`,
        "-c:v", "libx264", "-profile:v", "high", "-preset", "veryfast", "-tune", "zerolatency",
        "-g", "120", "-bf", "0", "-x264-params", "aud=1", ...extra, "-pix_fmt", "yuv420p", "-f", "h264", file,
    ]);
    return file;
}
const streamFile = stream("", []);
const keysFile = stream("-keys", ["-force_key_frames", "expr:1"]);

// Access units, split at each access unit delimiter (NAL type 9), each with its keyframe flag.
function accessUnits(bytes) {
    const starts = [];
    for (let i = 0; i + 3 < bytes.length; i++) {
        if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1 && (bytes[i + 3] & 0x1f) === 9) starts.push(i > 0 && bytes[i - 1] === 0 ? i - 1 : i);
    }
    return starts.map((s, k) => {
        const unit = bytes.subarray(s, k + 1 < starts.length ? starts[k + 1] : bytes.length);
        let key = false;
        for (let i = 0; i + 3 < unit.length; i++) if (unit[i] === 0 && unit[i + 1] === 0 && unit[i + 2] === 1 && (unit[i + 3] & 0x1f) === 5) key = true;
        return { key, unit };
    });
}

const units = accessUnits(fs.readFileSync(streamFile));
const keyUnits = accessUnits(fs.readFileSync(keysFile));

// The codec string of the stream's sequence parameter set, as RFC 6381 writes H.264 codecs.
function codecOf(unit) {
    for (let i = 0; i + 6 < unit.length; i++) {
        if (unit[i] === 0 && unit[i + 1] === 0 && unit[i + 2] === 1 && (unit[i + 3] & 0x1f) === 7) {
            return "avc1." + [...unit.subarray(i + 4, i + 7)].map((b) => b.toString(16).padStart(2, "0")).join("");
        }
    }
    throw new Error("the stream has no sequence parameter set");
}
const messagesOf = (list) =>
    Buffer.concat(
        list.map(({ key, unit }) => {
            const head = Buffer.alloc(13);
            head.writeUInt32BE(unit.length + 9, 0);
            head[4] = key ? 1 : 0;
            return Buffer.concat([head, unit]);
        }),
    );
const bodies = { "/stream": messagesOf(units), "/keys": messagesOf(keyUnits) };

// The stream and the pages over loopback (WebCodecs needs a secure origin).
const server = http.createServer((req, res) => {
    const name = new URL(req.url, "http://x").pathname;
    if (bodies[name]) return res.writeHead(200, { "Content-Type": "application/octet-stream" }).end(bodies[name]);
    if (name === "/blank") return res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><body></body>");
    const file = path.join(root, "web/ui", name.replace(/^\/+/, "") || "index.html");
    if (!file.startsWith(path.join(root, "web/ui")) || !fs.existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "text/html" }).end(fs.readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}/`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tessaloom-bench-"));
const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    env: { ...process.env, HOME: profile },
    viewport: { width: 540, height: 1246 },
});

// Runs in the page: loads the messages and plays them at 60 per second through `feed`, each in a
// task of its own, noting when each was sent; while `window.keyAsked` is set the next message is
// taken from the keyframe copy. `drawn(timestamp, ms)` notes a drawn picture and the time its
// drawing took; every chunk handed to a decoder is counted. Resolves with the figures.
function player() {
    let handed = 0;
    const decode = VideoDecoder.prototype.decode;
    VideoDecoder.prototype.decode = function (chunk) {
        handed += 1;
        return decode.call(this, chunk);
    };
    const load = async (name) => {
        const buffer = await (await fetch(name)).arrayBuffer();
        const view = new DataView(buffer);
        const list = [];
        for (let at = 0; at < buffer.byteLength; ) {
            const size = view.getUint32(at);
            list.push(buffer.slice(at + 4, at + 4 + size));
            at += 4 + size;
        }
        return list;
    };
    const nextTask = () =>
        new Promise((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = resolve;
            channel.port2.postMessage(null);
        });
    window.keyAsked = false;
    window.play = async (feed) => {
        const [list, keys] = await Promise.all([load("/stream"), load("/keys")]);
        const sentAt = new Map();
        const delays = [];
        const drawMs = [];
        let drawnCount = 0;
        window.drawn = (ts, ms) => {
            drawnCount += 1;
            drawMs.push(ms);
            if (sentAt.has(ts)) delays.push(performance.now() - sentAt.get(ts));
        };
        const start = performance.now();
        for (let i = 0; i < list.length; i++) {
            const due = start + (i * 1000) / 60;
            while (performance.now() < due) await new Promise((r) => setTimeout(r, Math.max(0, due - performance.now())));
            await nextTask();
            const message = window.keyAsked ? keys[i] : list[i];
            window.keyAsked = false;
            const ts = feed(message);
            if (ts !== null) sentAt.set(ts, performance.now());
        }
        await new Promise((r) => setTimeout(r, 300));
        const seconds = (performance.now() - start) / 1000;
        const pick = (xs, q) => xs.sort((a, b) => a - b)[Math.floor(xs.length * q)];
        return { fps: drawnCount / seconds, median: pick(delays, 0.5), p99: pick(delays, 0.99), frames: list.length, handed, drawMs: pick(drawMs, 0.5) };
    };
}

// `answerKeys`: the phone answers keyframe requests; without it the page waits for the stream's
// own next keyframe, every 120 pictures.
async function pagePath(answerKeys) {
    const page = await context.newPage();
    await page.addInitScript({ path: path.join(root, "desktop/bridge/fake-transport.js") });
    await page.addInitScript({ path: path.join(root, "desktop/bridge/bridge.js") });
    await page.addInitScript(() => {
        for (const c of ["estado", "info", "registrar"]) TLFake.answer(c, null);
        TLFake.answer("celular_conectar", { name: "Banco", width: 1080, height: 2400, control: true, rotation: 0 });
    });
    await page.addInitScript((answer) => {
        TLFake.answer("celular_controle", ({ mensagem }) => {
            if (mensagem.t === "MirrorKeyframe") window.keyAsked = answer;
            return null;
        });
    }, answerKeys);
    await page.addInitScript(player);
    await page.goto(base + "celular.html#banco");
    await page.waitForFunction(() => typeof info !== "undefined" && info !== null);
    return page.evaluate(() => {
        const canal = TLFake.calls.find((c) => c.cmd === "celular_conectar").args.canal;
        const original = { draw, shown };
        let drawStart = 0;
        window.draw = () => {
            if (pending && !painting) drawStart = performance.now();
            original.draw();
        };
        window.shown = (frame) => {
            original.shown(frame);
            window.drawn(frame.timestamp, performance.now() - drawStart);
        };
        return window.play((message) => {
            const before = timestamp;
            TLFake.push(canal, message);
            return timestamp === before ? null : timestamp;
        });
    });
}

async function barePath() {
    const page = await context.newPage();
    await page.addInitScript(player);
    await page.goto(base + "blank");
    return page.evaluate((codec) => {
        const canvas = document.createElement("canvas");
        canvas.width = 540;
        canvas.height = 1200;
        document.body.append(canvas);
        const ctx = canvas.getContext("2d", { alpha: false, desynchronized: true });
        let pending = null;
        let last = null;
        const decoder = new VideoDecoder({
            output: (frame) => {
                if (pending) pending.close();
                pending = frame;
                requestAnimationFrame(() => {
                    if (!pending) return;
                    const start = performance.now();
                    ctx.drawImage(pending, 0, 0, 540, 1200);
                    if (last) last.close();
                    last = pending;
                    pending = null;
                    window.drawn(last.timestamp, performance.now() - start);
                });
            },
            error: () => {},
        });
        let configured = false;
        let ts = 0;
        return window.play((message) => {
            const bytes = new Uint8Array(message);
            const key = (bytes[0] & 1) === 1;
            if (!configured) {
                if (!key) return null;
                decoder.configure({ codec, optimizeForLatency: true });
                configured = true;
            }
            ts += 16667;
            decoder.decode(new EncodedVideoChunk({ type: key ? "key" : "delta", timestamp: ts, data: bytes.subarray(9) }));
            return ts;
        });
    }, codecOf(units[0].unit));
}

const page = await pagePath(true);
const unanswered = await pagePath(false);
const bare = await barePath();
const line = (label, r) =>
    console.log(
        `${label}: ${r.fps.toFixed(1)} pictures/s  message→picture median ${r.median.toFixed(1)} ms  p99 ${r.p99.toFixed(1)} ms  ` +
            `${r.handed} of ${r.frames} messages decoded  ${r.drawMs.toFixed(1)} ms to draw a picture`,
    );
console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(" ")} on ${os.cpus().length} cores`);
line("page", page);
line("bare", bare);
line("page, keyframe requests unanswered", unanswered);
console.log(`page/bare pictures ${(page.fps / bare.fps).toFixed(2)} (goal ≥ 0.9), median time ${(page.median / bare.median).toFixed(2)} (goal ≤ 1.1)`);
await context.close();
server.close();
fs.rmSync(profile, { recursive: true, force: true });
