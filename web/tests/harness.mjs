// Shared harness of the page tests: web/ui/ served over loopback with the shell's content
// policy, headless Debian chromium driven through playwright-core, and pages opened on the
// bridge's page-test double with every timer under page.clock.
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../..");
export const UI = path.join(ROOT, "web/ui");
const BRIDGE = path.join(ROOT, "desktop/bridge");

// The shell's policy, with the bridge's loopback origin as 'self'.
export const POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src 'self'";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

export const fixture = (name) => JSON.parse(fs.readFileSync(path.join(here, "fixtures", name + ".json"), "utf8"));

// Screenshots for review by eye, taken only when KIV_PAGE_SHOTS=1 (a fifth of the sweep's time),
// go under the build folder (KIV_BUILD_DIR from CTest, else build/).
const SHOTS = path.join(process.env.KIV_BUILD_DIR || path.join(ROOT, "build"), "web-screens");

export async function shoot(page, name) {
    if (process.env.KIV_PAGE_SHOTS !== "1") return;
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, name + ".png") });
}

function serve() {
    const server = http.createServer((req, res) => {
        const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
        if (name === "favicon.ico") {
            res.writeHead(204).end();
            return;
        }
        const file = path.join(UI, name);
        if (!file.startsWith(UI + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            res.writeHead(404).end();
            return;
        }
        const headers = { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" };
        if (file.endsWith(".html")) headers["Content-Security-Policy"] = POLICY;
        res.writeHead(200, headers).end(fs.readFileSync(file));
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

export const CHROMIUM_ARGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    // The pages are tabs of one origin: one renderer for all of them costs a third less.
    "--disable-site-isolation-trials",
    "--renderer-process-limit=1",
];

export async function launch(profile) {
    return chromium.launchPersistentContext(profile, {
        executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
        headless: true,
        args: CHROMIUM_ARGS,
        viewport: { width: 1160, height: 720 },
        // chromium keeps its caches under HOME: keep them in the throwaway profile.
        env: { ...process.env, HOME: profile, XDG_CONFIG_HOME: profile, XDG_CACHE_HOME: profile },
        locale: "pt-BR",
    });
}

// One browser and one server per test file.
export function useBrowser() {
    const env = {};
    before(async () => {
        env.profile = fs.mkdtempSync(path.join(os.tmpdir(), "tessaloom-pages-"));
        env.server = await serve();
        env.base = `http://127.0.0.1:${env.server.address().port}/`;
        env.context = await launch(env.profile);
    });
    after(async () => {
        await env.context.close();
        env.server.close();
        fs.rmSync(env.profile, { recursive: true, force: true });
    });
    return env;
}

const SIZES = { painel: { width: 356, height: 560 }, parear: { width: 660, height: 430 }, identificar: { width: 220, height: 220 } };

// Opens index.html#label (or options.file#label) with the given records answered by the double; every other command
// answers null. `answers` may override any command (a value, a function, or {fail: text});
// `init` holds more [script, arg] pairs for addInitScript, run before the page's own scripts.
export async function openPage(env, label, options = {}) {
    const { status = fixture("status-three"), info = fixture("info-nada"), sound = fixture("sound-off") } = options;
    const page = await env.context.newPage();
    const size = SIZES[label.split("-")[0]] || { width: 1160, height: 720 };
    await page.setViewportSize(options.size || size);
    if (options.locale) await page.addInitScript((l) => Object.defineProperty(navigator, "language", { get: () => l }), options.locale);
    if (options.userAgent) await page.addInitScript((ua) => Object.defineProperty(navigator, "userAgent", { get: () => ua }), options.userAgent);
    await page.clock.install({ time: new Date("2026-12-16T12:00:00Z") });
    await page.addInitScript({ path: path.join(BRIDGE, "fake-transport.js") });
    await page.addInitScript({ path: path.join(BRIDGE, "bridge.js") });
    const answers = { estado: status, info, som: sound, ...(options.answers || {}) };
    const plain = {};
    const failing = {};
    for (const [cmd, value] of Object.entries(answers)) {
        if (value && value.fail !== undefined) failing[cmd] = value.fail;
        else if (typeof value !== "function") plain[cmd] = value;
    }
    await page.addInitScript(
        ({ plain, failing, commands }) => {
            for (const cmd of commands) TLFake.answer(cmd, null);
            for (const [cmd, value] of Object.entries(plain)) TLFake.answer(cmd, value);
            for (const [cmd, text] of Object.entries(failing)) TLFake.fail(cmd, text);
        },
        { plain, failing, commands: Object.keys(COMMANDS.commands) },
    );
    for (const script of options.init || []) await page.addInitScript(...script);
    page.errors = [];
    page.on("pageerror", (e) => page.errors.push(e));
    page.on("console", (m) => m.type() === "error" && page.errors.push(new Error(m.text())));
    await page.goto(env.base + (options.file || "index.html") + (options.query || "") + "#" + label);
    await settle(page);
    return page;
}

export const COMMANDS = JSON.parse(fs.readFileSync(path.join(here, "commands.json"), "utf8"));

// Lets pending promises, timers due now and one animation frame run.
export async function settle(page, ms = 20) {
    for (let i = 0; i < 3; i++) {
        await page.evaluate(() => Promise.resolve());
        await page.clock.runFor(Math.ceil(ms / 3));
    }
    await page.evaluate(() => Promise.resolve());
}

export const calls = (page, cmd) =>
    page.evaluate((c) => TLFake.calls.filter((x) => x.kind === "invoke" && (!c || x.cmd === c)), cmd);

export const clearCalls = (page) => page.evaluate(() => (TLFake.calls.length = 0));

export const emit = async (page, name, payload) => {
    await page.evaluate(([n, p]) => TLFake.emit(n, p), [name, payload]);
};

export const appText = (page) => page.evaluate(() => document.getElementById("app").innerText);

// Stops the page's clock from following real time: it then moves only with runFor, so a loaded
// machine adds no time of its own. Two seconds ahead, so a slow round trip cannot leave the
// pause in the past.
export async function pauseClock(page) {
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 2000));
}

// Pauses the page's clock just after a periodic refresh, so the next one is seconds away however
// long the page took to load.
export async function justAfterPeriodicRefresh(page) {
    await pauseClock(page);
    await clearCalls(page);
    for (let waited = 0; waited <= 4200 && (await calls(page, "estado")).length === 0; waited += 100)
        await settle(page, 100);
    await settle(page, 50);
    await clearCalls(page);
}
