// The contract of `TL` (bridge.js), the same on every transport: it passes over the page-test
// double (fake-transport.js, in chromium) and over the shell's own transport (in the real shell).
//
// HOW TO RUN IT
//   - Page tests: after fake-transport.js and bridge.js (see bridge.js),
//         await page.addInitScript({ path: "desktop/bridge/contract.js" });
//         await page.goto(url);
//         const result = await page.evaluate(() => TLContract.run());
//     `result` is { ok, passed: [case names], failed: [{ name, error }] }.
//   - The shell: a test build started with TESSALOOM_TEST_SCRIPT naming this file injects it
//     after the bridge; without TLFake it runs by itself once the page has loaded and hands the
//     outcome to the shell through the built-in "test.report" {ok, text}.
// Each case is independent and waits at most TIMEOUT_MS for what it expects.
"use strict";
(function () {
    const TIMEOUT_MS = 15000;
    const CHANNEL_SIZES = [0, 1, 255, 256, 257, 16384, 65539, 262144, 1048576];

    function deadline(promise, what) {
        let timer;
        const expired = new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`tempo esgotado: ${what}`)), TIMEOUT_MS);
        });
        return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
    }

    function check(condition, message) {
        if (!condition) throw new Error(message);
    }

    async function rejection(promise) {
        try {
            const value = await promise;
            return { resolved: value };
        } catch (error) {
            return { rejected: error };
        }
    }

    function nextEvent(name) {
        return new Promise((resolve) => {
            const stop = TL.listen(name, (payload) => {
                stop();
                resolve(payload);
            });
        });
    }

    const emit = (name, payload) => TL.builtin("test.emit", { name, payload });

    const cases = {
        async "unknown command rejects with its text"() {
            const outcome = await rejection(TL.invoke("comando_que_nao_existe", { a: 1 }));
            check("rejected" in outcome, "the call resolved");
            check(typeof outcome.rejected === "string", "the rejection is not a string");
            check(outcome.rejected === "Command comando_que_nao_existe not found", `text: ${outcome.rejected}`);
        },

        async "arguments that are not an object are refused"() {
            for (const bad of [5, "x", [1, 2]]) {
                const outcome = await rejection(TL.invoke("estado", bad));
                check(typeof outcome.rejected === "string" && outcome.rejected.length > 0, `accepted ${JSON.stringify(bad)}`);
            }
        },

        async "listen receives payloads unchanged and unlisten stops them"() {
            const payload = { kind: "log", text: "ç <b>\"'\\ \u2028 🙂", n: -1.5, list: [null, true, 3], nested: { x: {} } };
            const seen = [];
            const stop = TL.listen("contrato", (p) => seen.push(["a", p]));
            TL.listen("contrato", (p) => seen.push(["b", p]));
            const first = nextEvent("contrato-fim");
            await emit("contrato", payload);
            await emit("contrato-fim", null);
            await deadline(first, "first event");
            check(seen.length === 2, `handlers ran ${seen.length} times`);
            for (const [, p] of seen) check(JSON.stringify(p) === JSON.stringify(payload), `payload ${JSON.stringify(p)}`);
            stop();
            const second = nextEvent("contrato-fim");
            await emit("contrato", "dois");
            await emit("contrato-fim", null);
            await deadline(second, "second event");
            check(seen.length === 3 && seen[2][0] === "b" && seen[2][1] === "dois", `after unlisten: ${JSON.stringify(seen)}`);
        },

        async "channel delivers each message as one ArrayBuffer, bytes unchanged"() {
            const channel = TL.channel();
            const received = [];
            let wake = null;
            channel.onmessage = (buffer) => {
                received.push(buffer);
                if (wake) wake();
            };
            for (const size of CHANNEL_SIZES) {
                const arrived = new Promise((resolve) => (wake = resolve));
                await TL.builtin("test.push", { canal: channel, size });
                await deadline(arrived, `message of ${size} bytes`);
                const buffer = received.shift();
                check(buffer instanceof ArrayBuffer, `size ${size}: not an ArrayBuffer`);
                check(buffer.byteLength === size, `size ${size}: got ${buffer.byteLength} bytes`);
                const bytes = new Uint8Array(buffer);
                for (let i = 0; i < size; i++) {
                    if (bytes[i] !== i % 256) throw new Error(`size ${size}: byte ${i} is ${bytes[i]}`);
                }
            }
            check(received.length === 0, `${received.length} extra messages`);
        },

        async "message box answers the label chosen"() {
            const answer = await deadline(
                TL.dialog.ask("Esquecer este aparelho?", { title: "Tessaloom", kind: "warning", okLabel: "Esquecer", cancelLabel: "Cancelar" }),
                "message box"
            );
            check(answer === "Esquecer", `answer ${JSON.stringify(answer)}`);
        },

        async "a built-in outside the granted set is refused by name"() {
            for (const [call, op] of [
                [() => TL.win.setTitle("outro"), "window.setTitle"],
                [() => TL.builtin("window.close", {}), "window.close"],
            ]) {
                const outcome = await rejection(call());
                check(typeof outcome.rejected === "string", `${op} was not refused`);
                check(outcome.rejected === `operação \`${op}\` não permitida`, `text: ${outcome.rejected}`);
            }
        },

        async "window operations act on the own window"() {
            check((await TL.win.toggleMaximize()) === null, "toggleMaximize");
            check((await TL.win.toggleMaximize()) === null, "toggleMaximize back");
            check((await TL.win.startDragging()) === null, "startDragging");
            check((await TL.win.hide()) === null, "hide");
        },
    };

    async function run() {
        const passed = [];
        const failed = [];
        for (const [name, body] of Object.entries(cases)) {
            try {
                await deadline(body(), name);
                passed.push(name);
            } catch (error) {
                failed.push({ name, error: typeof error === "string" ? error : String(error && error.message) });
            }
        }
        return { ok: failed.length === 0, passed, failed };
    }

    globalThis.TLContract = Object.freeze({ run, cases: Object.keys(cases) });

    if (!globalThis.TLFake) {
        const start = () =>
            run().then((result) => {
                const lines = result.passed.map((n) => `ok: ${n}`).concat(result.failed.map((f) => `FALHOU: ${f.name}: ${f.error}`));
                return TL.builtin("test.report", { ok: result.ok, text: lines.join("\n") });
            });
        if (document.readyState === "complete") start();
        else addEventListener("load", start, { once: true });
    }
})();
