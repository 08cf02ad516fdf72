// The pairing and welcome views on the double: a table over pairing steps, the run's restarts,
// the cancel, and the welcome's count, buttons and next window.
import assert from "node:assert/strict";
import { test } from "node:test";
import { calls, clearCalls, emit, fixture, openPage, settle, useBrowser } from "./harness.mjs";

const env = useBrowser();
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36";
// As the shell answers it: an SVG document, XML declaration first.
const QR = '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="2" height="2"/></svg>\n';
const searching = { step: "searching", port: 45123 };
const found = { step: "found", name: "Ana", code: "123 456" };

async function openPairing(qrAnswer) {
    const page = await openPage(env, "parear");
    await page.evaluate(
        ([svg, fail]) => TLFake.answer("codigo_qr", () => (fail ? Promise.reject(fail) : svg)),
        [QR, qrAnswer === "ok" ? null : qrAnswer],
    );
    return page;
}

const view = (page) =>
    page.evaluate(() => ({
        tile: document.querySelector(".qr-tile") ? "qr" : document.querySelector(".symbol-tile") ? "symbol" : "none",
        noNetwork: document.querySelector(".pair-tile").innerText.includes(t("qr_no_network")),
        column: document.querySelector(".pair-step").innerText,
        buttons: [...document.querySelectorAll(".pair-step [data-act]")].map((b) => b.dataset.act).join(),
        footer: document.querySelector('.footer [data-act="pairClose"]').textContent,
    }));

test("pairing view over its steps", async () => {
    const rows = [
        // QR answer, steps, tile, no-network text, column text, buttons, footer
        ["ok", [], "symbol", false, /No outro dispositivo:/, "", "Cancelar"],
        ["ok", [searching], "qr", false, /Procurando outros dispositivos/, "", "Cancelar"],
        ["ok", [searching, found], "symbol", false, /^Confira este código nos dois lados\n123 456\n/, "pairNo,pairYes", "Cancelar"],
        ["sem_rede", [searching], "symbol", true, /No outro dispositivo:/, "", "Cancelar"],
        ["sem_rede", [searching, found], "symbol", true, /Ana quer se ligar/, "pairNo,pairYes", "Cancelar"],
        ["other failure", [searching], "symbol", false, /No outro dispositivo:/, "", "Cancelar"],
        ["ok", [searching, found, { step: "waiting", name: "Ana" }], "symbol", false, /Esperando Ana confirmar…/, "", "Cancelar"],
        ["ok", [{ step: "done", name: "Ana" }], "symbol", false, /Ana está ligado/, "pairArrange,pairClose", "Fechar"],
        ["ok", [{ step: "failed", reason: "nenhum dispositivo em modo de pareamento apareceu a tempo" }], "symbol", false, /O tempo para parear acabou/, "pairAgain,pairClose", "Cancelar"],
        ["ok", [{ step: "failed", reason: "connect: timed out" }], "symbol", false, /O tempo para parear acabou/, "pairAgain,pairClose", "Cancelar"],
        ["ok", [{ step: "failed", reason: "pareamento recusado aqui" }], "symbol", false, /Não deu para ligar\./, "pairAgain,pairClose", "Cancelar"],
    ];
    for (const [qrAnswer, steps, tile, noNetwork, column, buttons, footer] of rows) {
        const page = await openPairing(qrAnswer);
        for (const step of steps) await emit(page, "pareamento", step);
        await settle(page);
        const seen = await view(page);
        const where = `${qrAnswer} ${steps.map((s) => s.step).join(">")}`;
        assert.deepEqual([seen.tile, seen.noNetwork, seen.buttons, seen.footer], [tile, noNetwork, buttons, footer], where);
        assert.match(seen.column, column, where);
        assert.deepEqual(page.errors.map(String), [], where);
        await page.close();
    }
});

test("pairing runs: QR requests, restarts on abriu, start failure, cancel", async () => {
    const page = await openPairing("ok");
    const count = async (cmd) => (await calls(page, cmd)).length;
    assert.equal(await count("parear_iniciar"), 1, "the view starts a run");
    await emit(page, "pareamento", searching);
    await emit(page, "pareamento", searching);
    await settle(page);
    assert.deepEqual((await calls(page, "codigo_qr")).map((c) => c.args.porta), [45123, 45123]);
    for (const [step, restarts] of [[searching, false], [{ step: "waiting", name: "A" }, false], [{ step: "done", name: "A" }, true], [{ step: "failed", reason: "x" }, true]]) {
        await emit(page, "pareamento", step);
        await settle(page);
        await clearCalls(page);
        await emit(page, "abriu", null);
        await settle(page);
        assert.equal(await count("parear_iniciar"), restarts ? 1 : 0, `abriu in ${step.step}`);
    }

    await page.evaluate(() => TLFake.fail("parear_iniciar", "pareamento recusado aqui"));
    await page.evaluate(() => startPairing());
    await settle(page);
    assert.match((await view(page)).column, /Não deu para ligar\./);

    await page.evaluate(() => TLFake.fail("parear_cancelar", "falhou"));
    await page.click('.footer [data-act="pairClose"]');
    await settle(page);
    assert.equal(await page.evaluate(() => [TLFake.window.hidden, pair.step].join()), "false,failed", "a failed cancel leaves the window open");
    assert.ok((await calls(page, "registrar")).some((c) => c.args.texto.includes("falhou")));
    await page.evaluate(() => TLFake.answer("parear_cancelar", null));
    await page.click('.footer [data-act="pairClose"]');
    await settle(page);
    assert.equal(await page.evaluate(() => [TLFake.window.hidden, pair.step].join()), "true,idle");
    await page.close();
});

test("welcome: the count and buttons by system, and the next window", async () => {
    const rows = [
        // user agent, GNOME extension, accessibility, counter, Concluir disabled, "Continuar sem o mouse" shown
        [null, false, false, "1 de 1 permissões concedidas", false, false],
        [MAC_UA, false, false, "1 de 2 permissões concedidas", true, true],
        [MAC_UA, false, true, "2 de 2 permissões concedidas", false, false],
        [null, true, false, "1 de 2 permissões concedidas", true, true],
        [null, true, true, "2 de 2 permissões concedidas", false, false],
    ];
    for (const [userAgent, extensao_gnome, accessibility, counter, disabled, without] of rows) {
        const info = { ...fixture("info-nada"), accessibility, extensao_gnome };
        const page = await openPage(env, "boas-vindas", { userAgent, info, size: { width: 560, height: 560 } });
        assert.equal(await page.innerText(".welcome-footer > span"), counter);
        assert.equal(await page.isDisabled('.welcome-footer .primary[data-act="welcomeDone"]'), disabled);
        assert.equal((await page.$$('.welcome-footer [data-act="welcomeDone"]')).length, without ? 2 : 1);
        assert.equal((await page.$$('[data-act="askAccess"]')).length, (userAgent || extensao_gnome) && !accessibility ? 1 : 0);
        await page.close();
    }
    for (const [status, failing, next] of [["status-none", false, "parear"], ["status-three", false, "main"], ["status-none", true, "parear"]]) {
        const answers = failing ? { aplicar: { fail: "disco cheio" } } : {};
        const page = await openPage(env, "boas-vindas", { status: fixture(status), answers });
        await page.click('.welcome-footer .primary[data-act="welcomeDone"]');
        await settle(page);
        assert.equal((await calls(page, "aplicar"))[0].args.ajustes.welcomed, true);
        assert.deepEqual((await calls(page, "abrir")).map((c) => c.args), [{ janela: next, secao: null }], status);
        assert.equal(await page.evaluate(() => TLFake.window.hidden), true);
        await page.close();
    }
});

// The words of the welcome view that a line break cut in two (their boxes on more than one line).
const brokenWords = (page) =>
    page.evaluate(() => {
        const broken = [];
        const walker = document.createTreeWalker(document.querySelector(".welcome"), NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (const word of node.data.matchAll(/\S+/g)) {
                const range = document.createRange();
                range.setStart(node, word.index);
                range.setEnd(node, word.index + word[0].length);
                if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) broken.push(word[0]);
            }
        }
        return broken;
    });

test("welcome on GNOME: installing the extension shows what came of it, and no word breaks inside", async () => {
    const rows = [
        // language, answer of pedir_acessibilidade, counter, label at the step's end
        ["pt-BR", null, "1 de 2 permissões concedidas", null],
        ["pt-BR", "sair_e_entrar", "1 de 2 permissões concedidas; falta sair da sessão e entrar de novo", "Instalada"],
        ["pt-BR", "ativa", "2 de 2 permissões concedidas", "Ativa"],
        ["en", "sair_e_entrar", "1 of 2 permissions granted; log out and back in to finish", "Installed"],
        ["en", "ativa", "2 of 2 permissions granted", "Active"],
        ["es", "sair_e_entrar", "1 de 2 permisos concedidos; falta cerrar la sesión y volver a entrar", "Instalada"],
        ["es", "ativa", "2 de 2 permisos concedidos", "Activa"],
    ];
    const status = fixture("status-none");
    for (const [language, answer, counter, label] of rows) {
        const info = { ...fixture("info-nada"), accessibility: false, extensao_gnome: true };
        const page = await openPage(env, "boas-vindas", {
            status: { ...status, settings: { ...status.settings, language } },
            info,
            answers: { pedir_acessibilidade: answer },
            size: { width: 560, height: 470 },
        });
        await page.click('[data-act="askAccess"]');
        await settle(page);
        const what = `${language} ${answer}`;
        assert.equal((await calls(page, "pedir_acessibilidade")).length, 1);
        assert.equal(await page.innerText(".welcome-footer > span"), counter, what);
        assert.equal((await page.$$('[data-act="askAccess"]')).length, answer ? 0 : 1, what);
        if (label) assert.equal(await page.innerText(".perm:nth-child(2) > strong"), label, what);
        assert.equal(await page.isDisabled('.welcome-footer .primary[data-act="welcomeDone"]'), answer === null, what);
        assert.deepEqual(await brokenWords(page), [], what);
        await page.close();
    }
    // A failed install says why and leaves the button.
    const page = await openPage(env, "boas-vindas", {
        info: { ...fixture("info-nada"), accessibility: false, extensao_gnome: true },
        answers: { pedir_acessibilidade: { fail: "disco cheio" } },
    });
    await page.click('[data-act="askAccess"]');
    await settle(page);
    assert.ok((await page.innerText("body")).includes("Não deu para instalar a extensão: disco cheio"));
    assert.equal((await page.$$('[data-act="askAccess"]')).length, 1);
    await page.close();
});

test("the small windows take their content's height: no empty band below the footer", async () => {
    for (const [label, size] of [["parear", { width: 660, height: 430 }], ["boas-vindas", { width: 660, height: 470 }]]) {
        const page = await openPage(env, label, { size });
        await page.evaluate(() => document.fonts.ready);
        await settle(page);
        const asked = (await calls(page, "ajustar_janela")).map((c) => c.args.altura);
        assert.ok(asked.length >= 1, `${label} asks for its height`);
        const height = asked.at(-1);
        await page.setViewportSize({ width: 660, height });
        await settle(page);
        const fit = await page.evaluate(() => {
            const win = document.querySelector(".window.small");
            const footer = [...win.children].filter((e) => !e.classList.contains("drag-strip")).at(-1);
            return { gap: window.innerHeight - footer.getBoundingClientRect().bottom, overflow: win.scrollHeight - win.clientHeight, padding: parseFloat(getComputedStyle(win).paddingBottom) };
        });
        assert.ok(Math.abs(fit.gap - fit.padding) <= 2, `${label} at ${height}: ${JSON.stringify(fit)}`);
        assert.ok(fit.overflow <= 0, `${label} at ${height}: ${JSON.stringify(fit)}`);
        await page.close();
    }
});
