// The phone mirror page on the double, with a recording decoder in place of WebCodecs: the
// stream parsing, frame reception, picture rectangle, input and the state transitions.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { calls, clearCalls, emit, openPage, pauseClock, settle, shoot, useBrowser } from "./harness.mjs";

const env = useBrowser();
const PHONE = "d".repeat(64);
const RECORD = { phone_id: PHONE, monitor: 1, name: "Pixel 8", width: 1080, height: 2400, control: true, rotation: 0 };
const HEAD = [0, 0, 0, 0, 0, 0, 0, 0];
const SPS_HIGH = [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xaa, 0, 0, 1, 0x68, 0xbb, 0, 0, 0, 1, 0x65, 0x88];
const SPS_BASE = [0, 0, 1, 0x67, 0x42, 0x00, 0x1f, 0xaa, 0, 0, 1, 0x65, 0x88];
const KEY = [1, ...HEAD, ...SPS_HIGH];
const KEY_BASE = [1, ...HEAD, ...SPS_BASE];
const DELTA = [0, ...HEAD, 0, 0, 1, 0x41, 0x9a];

// Replaces WebCodecs before the page loads; `window.rec` records and steers it.
function recordingDecoder() {
    const rec = (window.rec = { configs: [], chunks: [], queue: 0, throwNext: false, supported: true, decoders: [] });
    window.EncodedVideoChunk = class {
        constructor(init) {
            Object.assign(this, init);
        }
    };
    window.VideoDecoder = class {
        static async isConfigSupported(config) {
            return { supported: rec.supported === true || (rec.supported === "software" && !config.hardwareAcceleration), config };
        }
        constructor(callbacks) {
            this.callbacks = callbacks;
            this.state = "unconfigured";
            rec.decoders.push(this);
        }
        configure(config) {
            rec.configs.push(config);
            this.state = "configured";
        }
        get decodeQueueSize() {
            return rec.queue;
        }
        decode(chunk) {
            if (rec.throwNext) {
                rec.throwNext = false;
                throw new Error("refused");
            }
            rec.chunks.push([chunk.type, chunk.timestamp]);
        }
        close() {
            this.state = "closed";
        }
    };
}

async function openPhone(options = {}) {
    const page = await openPage(env, PHONE, {
        file: "celular.html",
        size: { width: 800, height: 646 },
        init: options.noDecoder ? [] : [[recordingDecoder]],
        answers: { celular_conectar: RECORD, celular_pedir: null, ...(options.answers || {}) },
        ...options,
    });
    await page.evaluate(() => (window.lastCanal = TLFake.calls.filter((c) => c.cmd === "celular_conectar").pop()?.args.canal));
    // The keyframe gap and the stall watchdog count time: only the test moves it.
    await pauseClock(page);
    return page;
}

// Names another renderer than SwiftShader, as a web view with a graphics card or WebKit's own
// software renderer does: the page then draws with WebGL here too.
function withOtherRenderer() {
    const original = WebGLRenderingContext.prototype.getParameter;
    WebGLRenderingContext.prototype.getParameter = function (name) {
        return name === 0x9246 ? "outro" : original.call(this, name); // UNMASKED_RENDERER_WEBGL
    };
}

// Takes WebGL away before the page loads, as in a web view without it.
function withoutWebGL() {
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === "webgl" ? null : original.call(this, kind, ...rest);
    };
}

const sent = async (page, kind) =>
    (await calls(page, "celular_controle")).map((c) => c.args.mensagem).filter((m) => !kind || m.t === kind);
const keyframeAsks = async (page) => (await sent(page, "MirrorKeyframe")).length;
// What the user's input sent, without the page's own keyframe asks.
const input = async (page) => (await sent(page)).filter((m) => m.t !== "MirrorKeyframe");

async function push(page, bytes) {
    await page.evaluate((b) => {
        const connects = TLFake.calls.filter((c) => c.cmd === "celular_conectar");
        if (connects.length > 0) window.lastCanal = connects[connects.length - 1].args.canal;
        TLFake.push(window.lastCanal, b);
    }, bytes);
    await settle(page);
}

const rec = (page) => page.evaluate(() => ({ configs: rec.configs.map((c) => c.codec), chunks: rec.chunks }));

test("nals and codecFrom", async () => {
    const page = await openPhone();
    const rows = [
        // bytes, units as hex, codec string
        [SPS_HIGH, ["6764001faa", "68bb", "6588"], "avc1.64001f"],
        [SPS_BASE, ["6742001faa", "6588"], "avc1.42001f"],
        [[9, 9, 0, 0, 1, 0x67, 1, 2, 3, 0, 0], ["670102030000"], "avc1.010203"],
        [[0, 0, 1, 0x65, 1, 0, 0, 0, 1, 0x41], ["6501", "41"], null],
        [[0, 0, 1, 0x67, 0x64, 0x00], ["676400"], null],
        [[1, 2, 3], [], null],
    ];
    for (const [bytes, units, codec] of rows) {
        const got = await page.evaluate((b) => {
            const data = new Uint8Array(b);
            return { units: nals(data).map((u) => [...u].map((x) => x.toString(16).padStart(2, "0")).join("")), codec: codecFrom(data), view: nals(data).every((u) => u.buffer === data.buffer) };
        }, bytes);
        assert.deepEqual(got, { units, codec, view: true }, bytes.join(" "));
    }
    await page.close();
});

test("frame reception with a recording decoder", async () => {
    const page = await openPhone();
    await clearCalls(page);
    await push(page, [1, ...HEAD]);
    assert.equal(await keyframeAsks(page), 0, "9 bytes are dropped");
    await push(page, DELTA);
    assert.equal(await keyframeAsks(page), 1, "a delta before any keyframe asks for one");
    await push(page, KEY);
    await push(page, KEY);
    assert.deepEqual(await rec(page), { configs: ["avc1.64001f"], chunks: [["key", 16667], ["key", 33334]] });
    assert.equal(await page.evaluate(() => rec.configs[0].optimizeForLatency), true);
    assert.equal(await page.isHidden("#overlay"), true, "pictures take the waiting card away");

    await page.evaluate(() => (rec.queue = 5));
    await page.clock.runFor(500);
    await push(page, DELTA);
    await page.evaluate(() => (rec.queue = 0));
    await push(page, DELTA);
    assert.equal(await keyframeAsks(page), 2, "two asks within 400 ms send one");
    await page.evaluate(() => (rec.queue = 5));
    await push(page, KEY);
    await page.evaluate(() => (rec.queue = 0));
    await push(page, DELTA);
    assert.deepEqual((await rec(page)).chunks.slice(2), [["key", 50001], ["delta", 66668]], "deltas dropped until a keyframe");

    await page.evaluate(() => (rec.throwNext = true));
    await page.clock.runFor(500);
    await push(page, DELTA);
    assert.equal(await page.evaluate(() => [decoder, rec.decoders[0].state].join()), ",closed", "a refused chunk resets");
    assert.equal(await keyframeAsks(page), 3);
    await push(page, KEY);
    await page.evaluate(() => rec.decoders[1].callbacks.error(new Error("quebrou")));
    assert.ok((await calls(page, "registrar")).some((c) => c.args.texto === "decodificador da tela do celular: quebrou"));

    await page.clock.runFor(500);
    await clearCalls(page);
    await page.clock.runFor(5000);
    assert.ok((await keyframeAsks(page)) >= 1, "the watchdog asks once pictures stop");

    await emit(page, "celular-fim", null);
    await push(page, KEY);
    const before = (await rec(page)).chunks.length;
    await emit(page, "celular-info", RECORD);
    await settle(page);
    assert.equal((await calls(page, "celular_conectar")).length, 1, "reconnects with a new channel");
    await push(page, KEY);
    const after = (await rec(page)).chunks;
    assert.equal(after.length, before + 1);
    assert.equal(after[after.length - 1][1], after[after.length - 2][1] + 16667, "timestamps never reset");
    for (const junk of [[1, ...HEAD, 0, 0, 1], [1, ...HEAD, 255, 255, 255, 255], [255, ...HEAD, 0, 0, 1, 0x67]]) await push(page, junk);
    assert.deepEqual(page.errors.map(String), []);
    await page.close();
});

test("a codec the decoder refuses shows the unsupported card once per string", async () => {
    const page = await openPhone();
    await page.evaluate(() => (rec.supported = false));
    await push(page, KEY);
    await page.clock.runFor(500);
    await push(page, KEY);
    const logs = (await calls(page, "registrar")).map((c) => c.args.texto).filter((t) => t.startsWith("decodificador"));
    assert.equal(logs.length, 1);
    assert.deepEqual((await rec(page)).configs, []);
    assert.equal(await page.innerText("#o-title"), "Este sistema não mostra a tela do celular");
    await page.evaluate(() => (rec.supported = "software"));
    await push(page, KEY_BASE);
    assert.deepEqual(await page.evaluate(() => rec.configs.map((c) => [c.codec, c.hardwareAcceleration ?? null])), [["avc1.42001f", null]]);
    assert.equal(await page.isHidden("#overlay"), true);
    await page.close();

    const bare = await openPhone({ noDecoder: true, init: [[() => { delete window.VideoDecoder; }]] });
    assert.equal(await bare.innerText("#o-title"), "Este sistema não mostra a tela do celular");
    await bare.close();
});

test("imageRect on the 800 × 600 examples, and a zero size", async () => {
    const page = await openPhone();
    const rows = [
        [{ rotation: 0 }, { x: 265, y: 0, w: 270, h: 600 }],
        [{ rotation: 90 }, { x: 0, y: 120, w: 800, h: 360 }],
        [{ rotation: 270 }, { x: 0, y: 120, w: 800, h: 360 }],
        [{ width: 0, height: 0 }, { x: 100, y: 0, w: 600, h: 600 }],
    ];
    for (const [over, expected] of rows) {
        const got = await page.evaluate((o) => {
            info = { ...info, ...o };
            const r = imageRect();
            return Object.fromEntries(Object.entries(r).map(([k, v]) => [k, Math.round(v * 1000) / 1000]));
        }, over);
        assert.deepEqual(got, expected, JSON.stringify(over));
    }
    await page.close();
});

test("touch, wheel, keys and text", async () => {
    const page = await openPhone();
    const top = 46;
    await push(page, KEY);
    const touches = async () => (await sent(page, "MirrorTouch")).map((m) => [m.action, +m.x.toFixed(3), +m.y.toFixed(3)]);
    await clearCalls(page);
    await page.mouse.click(100, top + 300);
    assert.deepEqual(await touches(), [], "the letterbox sends nothing");
    await page.mouse.move(265, top + 300);
    await page.mouse.down();
    await page.evaluate((y) => {
        const screen = document.getElementById("screen");
        for (const x of [400, 790]) screen.dispatchEvent(new PointerEvent("pointermove", { clientX: x, clientY: y, bubbles: true }));
    }, top + 150);
    await settle(page);
    await page.evaluate((y) => document.getElementById("screen").dispatchEvent(new PointerEvent("pointerup", { clientX: 790, clientY: y, bubbles: true })), top + 150);
    await page.mouse.up();
    await settle(page);
    assert.deepEqual(await touches(), [["down", 0, 0.5], ["move", 1, 0.25], ["up", 1, 0.25]], "edge inside, moves clamped, one per frame");
    await page.mouse.click(400, top + 300, { button: "right" });
    await page.mouse.click(400, top + 300, { button: "middle" });
    assert.deepEqual((await sent(page, "MirrorKey")).map((m) => m.key), ["back", "home"]);

    const wheel = (events) =>
        page.evaluate((list) => {
            for (const [deltaY, deltaMode, x] of list) document.getElementById("screen").dispatchEvent(new WheelEvent("wheel", { clientX: x ?? 400, clientY: 346, deltaY, deltaMode, cancelable: true, bubbles: true }));
        }, events);
    const rows = [
        [[[40, 0], [40, 0], [40, 0]], 1.2],
        [[[4, 0]], null],
        [[[1, 1]], 1 / 3],
        [[[1, 2]], 3],
        [[[120, 0, 50]], null],
    ];
    for (const [events, dy] of rows) {
        await clearCalls(page);
        await wheel(events);
        await page.clock.runFor(70);
        await settle(page);
        const scrolls = await sent(page, "MirrorScroll");
        assert.deepEqual(scrolls.map((m) => +m.dy.toFixed(4)), dy === null ? [] : [+dy.toFixed(4)], JSON.stringify(events));
    }

    await clearCalls(page);
    await page.focus("#typing");
    for (const key of ["Control+Enter", "Meta+Enter", "Control+Backspace", "Escape", "Enter", "Tab"]) await page.keyboard.press(key);
    await page.keyboard.type("oi");
    await settle(page);
    assert.deepEqual((await input(page)).map((m) => m.key ?? m.text), ["back", "enter", "tab", "o", "i"]);
    await page.evaluate(() => (info = { ...info, control: false }));
    await clearCalls(page);
    await page.keyboard.type("x");
    await page.keyboard.press("Escape");
    await page.mouse.click(400, top + 300);
    assert.deepEqual(await input(page), [], "control off sends nothing");
    assert.equal(await page.inputValue("#typing"), "");
    await page.close();
});

test("states and transitions", async () => {
    const shot = async (page, name) => {
        await shoot(page, `celular-${name}`);
    };
    const state = (page) =>
        page.evaluate(() => ({
            card: document.getElementById("overlay").hidden ? null : document.getElementById("o-title").textContent,
            keys: !document.getElementById("keys").hidden,
            waiting: document.getElementById("dot").classList.contains("waiting"),
            name: document.getElementById("name").textContent,
        }));
    const hostile = { ...RECORD, name: '<img src=x onerror="window.__pwned=1">' };
    const page = await openPhone({ answers: { celular_conectar: hostile } });
    assert.deepEqual(await state(page), { card: "Esperando a imagem", keys: true, waiting: true, name: hostile.name });
    await shot(page, "waiting");
    await clearCalls(page);
    await emit(page, "celular-info", { ...RECORD, control: false });
    assert.equal(await keyframeAsks(page), 1, "a record before an end asks for a keyframe");
    assert.equal(await page.innerText("#hint"), "Toque desligado");
    await emit(page, "celular-info", { ...RECORD, phone_id: "e".repeat(64), name: "Outro" });
    await emit(page, "celular-fim", null);
    assert.deepEqual(await state(page), { card: "A transmissão terminou", keys: false, waiting: true, name: "Pixel 8" });
    await shot(page, "ended");
    await page.click('#o-actions [data-act="again"]');
    await settle(page);
    assert.equal((await state(page)).card, "Aceite no celular");
    await page.evaluate(() => TLFake.fail("celular_pedir", "offline"));
    await page.click('#o-actions [data-act="close"]');
    await page.evaluate(() => askAgain());
    await settle(page);
    assert.equal(await page.innerText("#o-sub"), "O celular não está conectado agora. Abra o Tessaloom no celular e tente de novo.");
    assert.equal((await calls(page, "celular_fechar")).length, 1);
    await clearCalls(page);
    await emit(page, "celular-info", RECORD);
    await settle(page);
    assert.equal((await calls(page, "celular_conectar")).length, 1);
    assert.equal((await state(page)).card, "Esperando a imagem");
    await page.click("#b-pin");
    assert.deepEqual((await calls(page, "celular_fixar")).map((c) => c.args.sim), [true]);
    assert.equal(await page.getAttribute("#b-pin", "aria-pressed"), "true");
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.errors.map(String), []);
    await page.close();
});

// Real decoding: headless Debian chromium decodes H.264 through WebCodecs.
test("chromium decodes the fixture and draws each colour where the rotation puts it", async () => {
    const stream = [...fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), "fixtures", "two-colours.h264"))];
    const colourAt = (page, fx, fy) =>
        page.evaluate(([fx, fy]) => {
            // Read through a copy, whichever context draws the canvas.
            const c = document.getElementById("screen");
            const copy = document.createElement("canvas").getContext("2d");
            copy.drawImage(c, Math.round(c.width * fx), Math.round(c.height * fy), 1, 1, 0, 0, 1, 1);
            const [r, g, b] = copy.getImageData(0, 0, 1, 1).data;
            return r > 150 && b < 100 ? "red" : b > 150 && r < 100 ? "blue" : `${r},${g},${b}`;
        }, [fx, fy]);
    const rows = [
        // rotation, how the page finds WebGL, drawn with WebGL (else through the 2D canvas), [point, colour]...
        [0, withOtherRenderer, true, [[0.5, 0.25, "red"], [0.5, 0.75, "blue"]]],
        [90, withOtherRenderer, true, [[0.75, 0.5, "red"], [0.25, 0.5, "blue"]]],
        [0, withoutWebGL, false, [[0.5, 0.25, "red"], [0.5, 0.75, "blue"]]],
        [90, withoutWebGL, false, [[0.75, 0.5, "red"], [0.25, 0.5, "blue"]]],
        // this chromium's own WebGL is SwiftShader's
        [0, null, false, [[0.5, 0.25, "red"], [0.5, 0.75, "blue"]]],
    ];
    for (const [rotation, setup, webgl, points] of rows) {
        const page = await openPhone({
            noDecoder: true,
            init: setup ? [[setup]] : [],
            answers: { celular_conectar: { ...RECORD, width: 64, height: 128, rotation } },
        });
        await push(page, [1, ...HEAD, ...stream]);
        for (let i = 0; i < 50 && (await page.evaluate(() => lastDrawn === null)); i++) {
            await page.waitForTimeout(50);
            await page.clock.runFor(20);
        }
        assert.equal(await page.evaluate(() => lastDrawn !== null), true, "a picture was drawn");
        assert.equal(await page.evaluate(() => document.getElementById("screen").getContext("2d") === null), webgl, "drawn with WebGL");
        const box = await page.evaluate(() => imageRect());
        for (const [x, y, colour] of points) {
            const fx = (box.x + box.w * x) / 800;
            const fy = (box.y + box.h * y) / 600;
            assert.equal(await colourAt(page, fx, fy), colour, `rotation ${rotation} at ${x},${y}`);
        }
        await page.close();
    }
});
