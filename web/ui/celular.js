// The phone mirror window: decodes the phone's H.264 pictures with the web view's WebCodecs
// decoder, draws them letterboxed and turned, and turns pointer, wheel and keys into the
// phone's control messages. It reaches the shell only through the bridge `TL`.
"use strict";

const KEY_FLAG = 1;
const HEADER_BYTES = 9;
const MAX_QUEUE = 4;
const FRAME_US = 16667;
const KEY_GAP_MS = 400;
const WATCH_MS = 1000;
const STALL_MS = 3000;
const WHEEL_MS = 60;

function rawFragment() {
    const raw = location.hash.replace(/^#/, "");
    try {
        return decodeURIComponent(raw);
    } catch {
        return raw;
    }
}

const PHONE = rawFragment();
const OS = (() => {
    const ua = navigator.userAgent;
    if (ua.includes("Windows")) return "windows";
    if (ua.includes("Mac")) return "macos";
    return "linux";
})();

let info = null;
let peerOs = null;
let language = null;
let ended = null;
let lastFrameAt = 0;
let pinned = false;
let decoder = null;
let codec = null;
let needKey = true;
let timestamp = 0;
let pending = null;
let keyAskedAt = -Infinity;
let configuring = null;
let lastDrawn = null;
let touching = false;
let moveQueued = null;
let wheel = { dx: 0, dy: 0, x: 0.5, y: 0.5, timer: null };
// Codec strings the decoder refused as unsupported: not configured again, logged once.
const refused = new Set();
let unsupported = null;

const $ = (id) => document.getElementById(id);
const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const invoke = (command, args) => TL.invoke(command, args || {});
const listen = (name, handler) => TL.listen(name, handler);
const quietly = (call) => Promise.resolve().then(call).catch(() => {});
const errText = (e) => (e && e.message ? e.message : String(e));

// ---- Texts --------------------------------------------------------------------------------

function lang() {
    return displayLanguage(language);
}

function t(key, vars) {
    return translate(lang(), key, vars);
}

function report(line) {
    quietly(() => invoke("registrar", { texto: line }));
}

// ---- Control messages ---------------------------------------------------------------------

function send(mensagem) {
    quietly(() => invoke("celular_controle", { id: PHONE, mensagem }));
}

const control = () => info !== null && info.control === true;

function askKeyframe() {
    const now = performance.now();
    if (now - keyAskedAt < KEY_GAP_MS) return;
    keyAskedAt = now;
    send({ t: "MirrorKeyframe" });
}

// ---- H.264 stream -------------------------------------------------------------------------

// The NAL units of an Annex B byte stream, as views into `data`.
function nals(data) {
    const starts = [];
    for (let i = 0; i + 2 < data.length; i++) {
        if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 1) {
            starts.push(i);
            i += 2;
        }
    }
    const units = [];
    starts.forEach((at, k) => {
        const begin = at + 3;
        let end = data.length;
        if (k + 1 < starts.length) {
            end = starts[k + 1];
            while (end > begin && data[end - 1] === 0) end--;
        }
        if (end > begin) units.push(data.subarray(begin, end));
    });
    return units;
}

const hex2 = (b) => b.toString(16).padStart(2, "0");

function codecFrom(data) {
    const sps = nals(data).find((u) => (u[0] & 0x1f) === 7);
    if (!sps || sps.length < 4) return null;
    return "avc1." + hex2(sps[1]) + hex2(sps[2]) + hex2(sps[3]);
}

const hasDecoder = () => typeof window.VideoDecoder === "function" && typeof window.EncodedVideoChunk === "function";

function resetDecoder() {
    if (decoder && decoder.state !== "closed") {
        try {
            decoder.close();
        } catch {
            // already unusable
        }
    }
    decoder = null;
    codec = null;
    needKey = true;
}

async function supports(config) {
    try {
        return (await VideoDecoder.isConfigSupported(config)).supported === true;
    } catch {
        return false;
    }
}

function refuse(codecString, why) {
    if (!refused.has(codecString)) report("decodificador da tela do celular: " + codecString + ": " + why);
    refused.add(codecString);
    unsupported = codecString;
    resetDecoder();
    showState();
}

async function configure(codecString) {
    resetDecoder();
    const config = { codec: codecString, optimizeForLatency: true, hardwareAcceleration: "prefer-hardware" };
    if (!(await supports(config))) {
        delete config.hardwareAcceleration;
        if (!(await supports(config))) return refuse(codecString, "não suportado");
    }
    const made = new VideoDecoder({ output: onPicture, error: (e) => onDecoderError(made, codecString, e) });
    made.configure(config);
    decoder = made;
    codec = codecString;
    if (unsupported !== null) {
        unsupported = null;
        showState();
    }
}

function onDecoderError(which, codecString, e) {
    if (e && e.name === "NotSupportedError") return refuse(codecString, errText(e));
    report("decodificador da tela do celular: " + errText(e));
    if (which === decoder) resetDecoder();
    askKeyframe();
}

function onPicture(frame) {
    if (pending) pending.close();
    pending = frame;
    requestAnimationFrame(draw);
}

async function onFrame(buffer) {
    if (!hasDecoder() || ended !== null) return;
    const bytes = new Uint8Array(buffer);
    if (bytes.length < HEADER_BYTES + 1) return;
    const key = (bytes[0] & KEY_FLAG) === KEY_FLAG;
    const data = bytes.subarray(HEADER_BYTES);
    if (key) {
        const wanted = codecFrom(data);
        if (wanted !== null && refused.has(wanted)) {
            if (unsupported !== wanted) refuse(wanted, "não suportado");
            return;
        }
        const current = configuring ? configuring.codec : codec;
        if (wanted !== null && wanted !== current) configuring = { codec: wanted, done: configure(wanted) };
    }
    if (configuring) {
        const mine = configuring;
        await mine.done;
        if (configuring === mine) configuring = null;
    }
    if (ended !== null) return;
    if (!decoder || decoder.state !== "configured") return askKeyframe();
    if (needKey && !key) return askKeyframe();
    if (!key && decoder.decodeQueueSize > MAX_QUEUE) {
        needKey = true;
        return askKeyframe();
    }
    needKey = false;
    timestamp += FRAME_US;
    try {
        decoder.decode(new EncodedVideoChunk({ type: key ? "key" : "delta", timestamp, data }));
    } catch {
        resetDecoder();
        return askKeyframe();
    }
    const first = lastFrameAt === 0;
    lastFrameAt = Date.now();
    if (first) showState();
}

// ---- Drawing ------------------------------------------------------------------------------

const canvas = () => $("screen");
const BACKGROUND = [0x0b, 0x0c, 0x0f]; // around the letterboxed picture
let surface = null;
let painting = false;
// Why pictures could not be drawn, each logged once.
const paintFailures = new Set();

// A record with a zero size counts it as 1, as the shell does, so no NaN reaches the canvas.
const picSize = () => ({ w: Math.max(1, Number(info.width) || 0), h: Math.max(1, Number(info.height) || 0) });
const rotation = () => (info !== null && Number.isFinite(Number(info.rotation)) ? Number(info.rotation) : 0);
const turned = () => ((rotation() % 180) + 180) % 180 === 90;

function imageRect() {
    const W = canvas().clientWidth;
    const H = canvas().clientHeight;
    if (info === null) return { x: 0, y: 0, w: W, h: H };
    const size = picSize();
    const sw = turned() ? size.h : size.w;
    const sh = turned() ? size.w : size.h;
    const scale = Math.min(W / sw, H / sh);
    const w = sw * scale;
    const h = sh * scale;
    return { x: (W - w) / 2, y: (H - h) / 2, w, h };
}

function sizeCanvas() {
    const el = canvas();
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(el.clientWidth * ratio));
    const h = Math.max(1, Math.round(el.clientHeight * ratio));
    if (el.width !== w) el.width = w;
    if (el.height !== h) el.height = h;
    return ratio;
}

// Where and how a picture goes on the canvas, in device pixels: the centre of its rectangle,
// its size before the turn, and the turn in radians clockwise.
function placement() {
    const ratio = sizeCanvas();
    const r = imageRect();
    return {
        cx: (r.x + r.w / 2) * ratio,
        cy: (r.y + r.h / 2) * ratio,
        w: (turned() ? r.h : r.w) * ratio,
        h: (turned() ? r.w : r.h) * ratio,
        angle: (rotation() * Math.PI) / 180,
    };
}

// The 2D canvas: draws the picture whole; the web view converts its colours on the main thread.
function canvasSurface(el) {
    const context = el.getContext("2d", { alpha: false, desynchronized: true });
    return {
        paint(frame, at) {
            context.setTransform(1, 0, 0, 1, 0, 0);
            context.fillStyle = `rgb(${BACKGROUND})`;
            context.fillRect(0, 0, el.width, el.height);
            context.translate(at.cx, at.cy);
            context.rotate(at.angle);
            context.imageSmoothingQuality = "high";
            context.drawImage(frame, -at.w / 2, -at.h / 2, at.w, at.h);
        },
    };
}

const VERTEX_SHADER = `
attribute vec2 corner;
uniform vec2 half_size, centre, turn, canvas_size;
varying vec2 uv;
void main() {
    vec2 p = corner * half_size;
    p = vec2(turn.x * p.x - turn.y * p.y, turn.y * p.x + turn.x * p.y) + centre;
    gl_Position = vec4(p.x / canvas_size.x * 2.0 - 1.0, 1.0 - p.y / canvas_size.y * 2.0, 0.0, 1.0);
    uv = corner * 0.5 + 0.5;
}`;

// planes: 0 the picture as RGB, 2 Y and interleaved U V, 3 Y, U and V.
const FRAGMENT_SHADER = `
precision mediump float;
varying vec2 uv;
uniform sampler2D plane_y, plane_u, plane_v;
uniform int planes;
uniform mat3 to_rgb;
uniform vec3 offset;
void main() {
    if (planes == 0) {
        gl_FragColor = vec4(texture2D(plane_y, uv).rgb, 1.0);
        return;
    }
    vec2 chroma = planes == 2 ? texture2D(plane_u, uv).ra : vec2(texture2D(plane_u, uv).r, texture2D(plane_v, uv).r);
    vec3 yuv = vec3(texture2D(plane_y, uv).r, chroma);
    gl_FragColor = vec4(clamp(to_rgb * (yuv - offset), 0.0, 1.0), 1.0);
}`;

// Luma weights (red, blue) of the colour matrices a picture may name; others count as BT.709.
const LUMA_WEIGHTS = { smpte170m: [0.299, 0.114], bt470bg: [0.299, 0.114], "bt2020-ncl": [0.2627, 0.0593] };

// The YUV → RGB matrix (column-major) and offsets of a picture's colour space.
function yuvToRgb(space) {
    const [kr, kb] = LUMA_WEIGHTS[space && space.matrix] || [0.2126, 0.0722];
    const kg = 1 - kr - kb;
    const full = Boolean(space && space.fullRange);
    const ys = full ? 1 : 255 / 219;
    const cs = full ? 1 : 255 / 224;
    const matrix = [ys, ys, ys, 0, (-2 * (1 - kb) * kb * cs) / kg, 2 * (1 - kb) * cs, 2 * (1 - kr) * cs, (-2 * (1 - kr) * kr * cs) / kg, 0];
    return { matrix, offset: [full ? 0 : 16 / 255, 128 / 255, 128 / 255] };
}

// Chromium without a GPU runs WebGL in SwiftShader, on the processor threads its video decoder
// needs too: there the 2D canvas draws more pictures. Asked of a scratch canvas, since a canvas
// keeps the first kind of context it gives.
function webglOnDecoderThreads() {
    const gl = document.createElement("canvas").getContext("webgl");
    if (!gl) return false;
    const debug = gl.getExtension("WEBGL_debug_renderer_info");
    const renderer = debug ? String(gl.getParameter(debug.UNMASKED_RENDERER_WEBGL)) : "";
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    return /SwiftShader/i.test(renderer);
}

// WebGL: the decoded planes are copied out and turned into colours by the graphics library; in
// the shell's web view several times cheaper than the 2D canvas's conversion of a whole
// phone-sized picture. Pictures in other layouts are uploaded as RGB. Null without WebGL.
function glSurface(el) {
    if (webglOnDecoderThreads()) return null;
    const gl = el.getContext("webgl", { alpha: false, antialias: false, depth: false, stencil: false, desynchronized: true });
    if (!gl) return null;
    let made = null;
    let bytes = new Uint8Array(0);
    el.addEventListener("webglcontextlost", (e) => e.preventDefault());
    el.addEventListener("webglcontextrestored", () => (made = null));

    function program() {
        const p = gl.createProgram();
        for (const [type, source] of [[gl.VERTEX_SHADER, VERTEX_SHADER], [gl.FRAGMENT_SHADER, FRAGMENT_SHADER]]) {
            const shader = gl.createShader(type);
            gl.shaderSource(shader, source);
            gl.compileShader(shader);
            gl.attachShader(p, shader);
        }
        gl.linkProgram(p);
        if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error("WebGL: " + gl.getProgramInfoLog(p));
        return p;
    }

    function make() {
        const p = program();
        gl.useProgram(p);
        gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
        gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
        const corner = gl.getAttribLocation(p, "corner");
        gl.enableVertexAttribArray(corner);
        gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
        gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
        ["plane_y", "plane_u", "plane_v"].forEach((name, unit) => {
            gl.activeTexture(gl.TEXTURE0 + unit);
            gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
            gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
            gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
            gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
            gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
            gl.uniform1i(gl.getUniformLocation(p, name), unit);
        });
        const at = (name) => gl.getUniformLocation(p, name);
        return { p, at };
    }

    function plane(unit, format, w, h, data) {
        gl.activeTexture(gl.TEXTURE0 + unit);
        gl.texImage2D(gl.TEXTURE_2D, 0, format, w, h, 0, format, gl.UNSIGNED_BYTE, data);
    }

    // The picture's planes, tightly packed, with their GL formats; null for other layouts.
    async function copyPlanes(frame) {
        const nv12 = frame.format === "NV12";
        if (!nv12 && frame.format !== "I420") return null;
        const w = frame.visibleRect.width;
        const h = frame.visibleRect.height;
        const cw = (w + 1) >> 1;
        const ch = (h + 1) >> 1;
        const sizes = nv12 ? [w * h, 2 * cw * ch] : [w * h, cw * ch, cw * ch];
        const strides = nv12 ? [w, 2 * cw] : [w, cw, cw];
        const total = sizes.reduce((a, b) => a + b);
        if (bytes.length !== total) bytes = new Uint8Array(total);
        let offset = 0;
        const layout = sizes.map((size, i) => ({ offset: (offset += size) - size, stride: strides[i] }));
        await frame.copyTo(bytes, { layout });
        const part = (i) => bytes.subarray(layout[i].offset, layout[i].offset + sizes[i]);
        if (nv12) return [[gl.LUMINANCE, w, h, part(0)], [gl.LUMINANCE_ALPHA, cw, ch, part(1)]];
        return [[gl.LUMINANCE, w, h, part(0)], [gl.LUMINANCE, cw, ch, part(1)], [gl.LUMINANCE, cw, ch, part(2)]];
    }

    return {
        async paint(frame, at) {
            const planes = await copyPlanes(frame).catch(() => null);
            if (gl.isContextLost()) return;
            if (!made) made = make();
            gl.viewport(0, 0, el.width, el.height);
            gl.clearColor(...BACKGROUND.map((c) => c / 255), 1);
            gl.clear(gl.COLOR_BUFFER_BIT);
            gl.uniform2f(made.at("half_size"), at.w / 2, at.h / 2);
            gl.uniform2f(made.at("centre"), at.cx, at.cy);
            gl.uniform2f(made.at("turn"), Math.cos(at.angle), Math.sin(at.angle));
            gl.uniform2f(made.at("canvas_size"), el.width, el.height);
            gl.uniform1i(made.at("planes"), planes ? planes.length : 0);
            if (planes) {
                const colours = yuvToRgb(frame.colorSpace);
                gl.uniformMatrix3fv(made.at("to_rgb"), false, colours.matrix);
                gl.uniform3fv(made.at("offset"), colours.offset);
                planes.forEach(([format, w, h, data], unit) => plane(unit, format, w, h, data));
            } else {
                gl.activeTexture(gl.TEXTURE0);
                gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, frame);
            }
            gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
        },
    };
}

// One picture on the canvas at a time: a picture decoded meanwhile waits as the pending one,
// and only the newest is drawn.
function draw() {
    if (painting) return;
    const frame = pending;
    pending = null;
    if (!frame) return;
    if (!surface) surface = glSurface(canvas()) || canvasSurface(canvas());
    const done = surface.paint(frame, placement());
    if (!done) return shown(frame);
    painting = true;
    done.then(
        () => shown(frame),
        (e) => {
            const text = "tela do celular: " + errText(e);
            if (!paintFailures.has(text)) report(text);
            paintFailures.add(text);
            frame.close();
        },
    ).finally(() => {
        painting = false;
        if (pending) requestAnimationFrame(draw);
    });
}

function shown(frame) {
    if (lastDrawn && lastDrawn !== frame) lastDrawn.close();
    lastDrawn = frame;
}

function redrawOnResize() {
    if (!lastDrawn || pending) return;
    pending = lastDrawn.clone();
    draw();
}

// ---- Bar and overlay ----------------------------------------------------------------------

const ICONS = {
    "b-back": '<path d="M15 5l-7 7 7 7"/>',
    "b-home": '<circle cx="12" cy="12" r="6.5"/>',
    "b-recents": '<rect x="6" y="6" width="12" height="12" rx="2.5"/>',
    "b-pin": '<path d="M9 3h6l-1 5 3 4H7l3-4z"/><path d="M12 12v9"/>',
    "b-close": '<path d="M6 6l12 12M18 6L6 18"/>',
};

function label(id, text) {
    const el = $(id);
    el.title = text;
    el.setAttribute("aria-label", text);
}

function paintBar() {
    for (const [id, paths] of Object.entries(ICONS)) {
        if (!$(id).firstChild) $(id).innerHTML = `<svg viewBox="0 0 24 24" aria-hidden="true">${paths}</svg>`;
    }
    label("b-back", t("mirror_back"));
    label("b-home", t("mirror_home"));
    label("b-recents", t("mirror_recents"));
    label("b-pin", t(pinned ? "mirror_unpin" : "mirror_pin"));
    label("b-close", t("mirror_close"));
    $("b-pin").setAttribute("aria-pressed", pinned ? "true" : "false");
    $("name").textContent = info !== null && typeof info.name === "string" ? info.name : t("mirror_title");
    $("keys").hidden = !control() || ended !== null;
    canvas().classList.toggle("control", control());
    const hint = $("hint");
    hint.textContent = "";
    hint.title = "";
    if (info !== null && !control()) {
        hint.textContent = t(peerOs === "ios" ? "mirror_view_only" : "mirror_no_control");
        if (peerOs !== "ios") hint.title = t("mirror_no_control_long");
    }
    const waiting = info === null || ended !== null || lastFrameAt === 0 || Date.now() - lastFrameAt > STALL_MS;
    $("dot").classList.toggle("waiting", waiting);
}

function overlay(title, sub, actions = [], spinner = false) {
    const card = $("overlay");
    if (!title) {
        card.hidden = true;
        return;
    }
    const head = $("o-title");
    head.textContent = "";
    if (spinner) {
        const spin = document.createElement("div");
        spin.className = "mirror-spinner";
        head.append(spin);
    }
    head.append(title);
    $("o-sub").textContent = sub || "";
    $("o-actions").replaceChildren(
        ...actions.map(([act, text, primary]) => {
            const b = document.createElement("button");
            b.className = primary ? "btn primary" : "btn";
            b.dataset.act = act;
            b.textContent = text;
            return b;
        }),
    );
    card.hidden = false;
}

const AGAIN = () => ["again", t("mirror_again"), true];
const CLOSE = () => ["close", t("mirror_close"), false];

function showState() {
    if (ended !== null) overlay(t("mirror_ended"), t("mirror_end_sub"), [AGAIN(), CLOSE()]);
    else if (!hasDecoder() || unsupported !== null) overlay(t("mirror_unsupported"), t("mirror_unsupported_sub"), [CLOSE()]);
    else if (lastFrameAt === 0) overlay(t("mirror_waiting"), t("mirror_waiting_sub"), [], true);
    else overlay(null);
    paintBar();
}

async function askAgain() {
    try {
        await invoke("celular_pedir", { id: PHONE });
        overlay(t("mirror_asked"), t("mirror_asked_sub"), [CLOSE()], true);
    } catch {
        overlay(t("mirror_ended"), t("phone_ask_failed"), [AGAIN(), CLOSE()]);
    }
}

const closeWindow = () => quietly(() => invoke("celular_fechar", { id: PHONE }));

// ---- Connection and events ----------------------------------------------------------------

async function connect() {
    lastFrameAt = 0;
    const channel = TL.channel();
    channel.onmessage = (buffer) => onFrame(buffer).catch((e) => report("erro na tela do celular: " + errText(e)));
    let record = null;
    try {
        record = await invoke("celular_conectar", { id: PHONE, canal: channel });
    } catch {
        record = null;
    }
    if (isObj(record)) {
        info = record;
        ended = null;
    }
    showState();
}

// Events reach only this phone's window; a record naming another phone is not ours all the same.
const forOther = (record) => typeof record.phone_id === "string" && record.phone_id !== PHONE;

function onInfo(payload) {
    if (!isObj(payload) || forOther(payload)) return;
    info = payload;
    if (ended === null) {
        showState();
        askKeyframe();
        return;
    }
    ended = null;
    resetDecoder();
    connect();
}

function onEnd(reason) {
    ended = typeof reason === "string" ? reason : "";
    resetDecoder();
    showState();
}

// ---- Input --------------------------------------------------------------------------------

function point(e) {
    const box = canvas().getBoundingClientRect();
    const r = imageRect();
    const x = (e.clientX - box.left - r.x) / r.w;
    const y = (e.clientY - box.top - r.y) / r.h;
    return { x, y, inside: x >= 0 && x <= 1 && y >= 0 && y <= 1 };
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));
const clamped = (e) => {
    const p = point(e);
    return { x: clamp01(p.x), y: clamp01(p.y) };
};

function touch(action, p) {
    send({ t: "MirrorTouch", action, x: p.x, y: p.y });
}

function onPointerDown(e) {
    $("typing").focus({ preventScroll: true });
    if (!control()) return;
    if (e.button === 2) return send({ t: "MirrorKey", key: "back" });
    if (e.button === 1) return send({ t: "MirrorKey", key: "home" });
    if (e.button !== 0) return;
    const p = point(e);
    if (!p.inside) return;
    touching = true;
    quietly(() => canvas().setPointerCapture(e.pointerId));
    touch("down", p);
    e.preventDefault();
}

function onPointerMove(e) {
    if (!touching) return;
    const first = moveQueued === null;
    moveQueued = clamped(e);
    if (!first) return;
    requestAnimationFrame(() => {
        if (touching && moveQueued) touch("move", moveQueued);
        moveQueued = null;
    });
}

function endTouch(action, e) {
    if (!touching) return;
    touching = false;
    moveQueued = null;
    touch(action, clamped(e));
}

const WHEEL_UNIT = [1 / 100, 1 / 3, 3];

function onWheel(e) {
    e.preventDefault();
    if (!control()) return;
    const p = point(e);
    if (!p.inside) return;
    const unit = WHEEL_UNIT[e.deltaMode] ?? WHEEL_UNIT[0];
    wheel.dx += e.deltaX * unit;
    wheel.dy += e.deltaY * unit;
    wheel.x = p.x;
    wheel.y = p.y;
    if (wheel.timer !== null) return;
    wheel.timer = setTimeout(() => {
        const { dx, dy, x, y } = wheel;
        wheel = { dx: 0, dy: 0, x, y, timer: null };
        if (Math.abs(dx) > 0.05 || Math.abs(dy) > 0.05) send({ t: "MirrorScroll", x, y, dx, dy });
    }, WHEEL_MS);
}

function onTyping() {
    const field = $("typing");
    const typed = field.value;
    field.value = "";
    if (typed !== "" && control()) send({ t: "MirrorText", text: typed });
}

const SPECIAL_KEYS = { Enter: "enter", Backspace: "backspace", Tab: "tab", Escape: "back", Home: "home" };

function onKey(e) {
    if (e.isComposing || !control() || e.metaKey || e.ctrlKey || !has(SPECIAL_KEYS, e.key)) return;
    e.preventDefault();
    send({ t: "MirrorKey", key: SPECIAL_KEYS[e.key] });
}

function bind() {
    const el = canvas();
    el.addEventListener("pointerdown", onPointerDown);
    el.addEventListener("pointermove", onPointerMove);
    el.addEventListener("pointerup", (e) => endTouch("up", e));
    el.addEventListener("pointercancel", (e) => endTouch("cancel", e));
    el.addEventListener("lostpointercapture", (e) => endTouch("up", e));
    el.addEventListener("contextmenu", (e) => e.preventDefault());
    el.addEventListener("auxclick", (e) => e.preventDefault());
    el.addEventListener("wheel", onWheel, { passive: false });
    $("typing").addEventListener("input", onTyping);
    $("typing").addEventListener("keydown", onKey);
    window.addEventListener("focus", () => $("typing").focus({ preventScroll: true }));
    window.addEventListener("resize", redrawOnResize);
    $("keys").addEventListener("click", (e) => {
        const key = e.target.closest("[data-key]");
        if (key) send({ t: "MirrorKey", key: key.dataset.key });
    });
    $("b-pin").addEventListener("click", () => {
        pinned = !pinned;
        quietly(() => invoke("celular_fixar", { sim: pinned }));
        paintBar();
    });
    $("b-close").addEventListener("click", closeWindow);
    $("bar").addEventListener("mousedown", (e) => {
        if (e.button === 0 && !e.target.closest("button")) quietly(() => TL.win.startDragging());
    });
    $("o-actions").addEventListener("click", (e) => {
        const act = e.target.closest("[data-act]");
        if (act && act.dataset.act === "again") askAgain();
        if (act && act.dataset.act === "close") closeWindow();
    });
}

window.addEventListener("error", (e) => report(`erro na tela do celular: ${e.message} em ${e.filename}:${e.lineno}`));
window.addEventListener("unhandledrejection", (e) => report("erro na tela do celular: " + errText(e.reason)));

// ---- Start --------------------------------------------------------------------------------

async function boot() {
    document.documentElement.classList.add("os-" + OS);
    bind();
    try {
        const status = await invoke("estado");
        language = isObj(status) && isObj(status.settings) ? status.settings.language : null;
        const peer = (isObj(status) && Array.isArray(status.peers) ? status.peers : []).find((p) => isObj(p) && p.id === PHONE);
        peerOs = peer ? peer.os : null;
        const app = await invoke("info");
        if (isObj(app) && app.vibrancy === false) document.documentElement.classList.add("no-vibrancy");
    } catch {
        // the defaults stay
    }
    document.documentElement.lang = lang();
    paintBar();
    listen("celular-info", onInfo);
    listen("celular-fim", onEnd);
    await connect();
    $("typing").focus({ preventScroll: true });
    setInterval(() => {
        paintBar();
        if (info !== null && ended === null && lastFrameAt > 0 && Date.now() - lastFrameAt > STALL_MS) askKeyframe();
    }, WATCH_MS);
}

boot();
