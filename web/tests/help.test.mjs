// The help section and its support form on the double.
import assert from "node:assert/strict";
import { test } from "node:test";
import { calls, openPage, settle, useBrowser } from "./harness.mjs";

const env = useBrowser();
const openHelp = (options = {}) => openPage(env, "main", { query: "?secao=ajuda", ...options });
const alertText = (page) => page.evaluate(() => document.querySelector('[role="alert"]')?.innerText ?? null);

test("emailOk and helpError", async () => {
    const page = await openHelp();
    const emails = [
        ["ana@exemplo.com", true],
        [" ana@exemplo.com ", false],
        ["ana@exemplo", false],
        ["ana@exemplo.", false],
        ["ana@exemplo.c", true],
        ["a.b@c.d.e", true],
        ["ana@@exemplo.com", false],
        ["@exemplo.com", false],
        ["ana @exemplo.com", false],
    ];
    for (const [email, ok] of emails) assert.equal(await page.evaluate((e) => emailOk(e), email), ok, email);
    const errors = [
        ["invalid_email: bad", "help_err_email"],
        ["offline: no route", "help_err_offline"],
        ["rate_limited: slow down", "help_err_limit"],
        ["validation_error: x", "help_err_invalid"],
        ["server_error: x", "help_err_generic"],
        ["rate_limited", "help_err_limit"],
        ["sem dois pontos", "help_err_generic"],
    ];
    for (const [err, key] of errors) assert.equal(await page.evaluate((e) => helpError(e), err), key, err);
    assert.equal(await page.evaluate(() => helpError({ weird: 1 })), "help_err_generic");
    await page.close();
});

test("sending: checks, the disabled form, refusals and the confirmation", async () => {
    const page = await openHelp();
    await page.fill("#help-email", "ana@exemplo");
    await page.click('[data-act="helpSend"]');
    assert.match(await alertText(page), /e-mail/);
    assert.equal(await page.evaluate(() => document.activeElement.id), "help-email");
    await page.fill("#help-email", "  ana@exemplo.com ");
    await page.fill("#help-message", "   ");
    await page.click('[data-act="helpSend"]');
    assert.equal(await alertText(page), "Escreva a mensagem antes de enviar.");
    assert.equal(await page.evaluate(() => document.activeElement.id), "help-message");

    await page.fill("#help-message", "  O mouse trava.  ");
    await page.evaluate(() => TLFake.answer("enviar_suporte", () => new Promise(() => {})));
    await page.click('[data-act="helpSend"]');
    const enabled = await page.$$eval("#help-kind, #help-email, #help-message, [data-act^=help]", (els) => els.filter((e) => !e.disabled).map((e) => e.id || e.dataset.act));
    assert.deepEqual(enabled, [], "every control disabled while sending");
    assert.equal(await page.innerText('[data-act="helpSend"]'), "Enviando…");
    assert.deepEqual((await calls(page, "enviar_suporte"))[0].args.pedido, { tipo: "bug", email: "ana@exemplo.com", mensagem: "O mouse trava.", idioma: "pt-BR", registro: false });
    await page.close();

    const refused = await openHelp({ answers: { enviar_suporte: { fail: "rate_limited: too many" } } });
    await refused.fill("#help-email", "ana@exemplo.com");
    await refused.fill("#help-message", "oi");
    await refused.click('[data-act="helpSend"]');
    await settle(refused);
    assert.match(await alertText(refused), /^Muitos pedidos em pouco tempo/);
    assert.equal(await refused.$eval('[role="alert"] [data-act="link"]', (b) => b.dataset.v), "mailto:suporte@tessaloom.example");
    assert.equal(await refused.inputValue("#help-message"), "oi", "the entered data stay");
    await refused.close();

    const results = [
        [{ numero: null, confirmacao: true }, "Pedido recebido. A resposta chega no seu e-mail."],
        [{ numero: 1234, confirmacao: false }, "Pedido nº 1234 recebido. A resposta chega em ana@exemplo.com."],
        [{ numero: 77, confirmacao: true }, "Pedido nº 77 recebido. Enviamos uma confirmação para seu e-mail."],
    ];
    for (const [result, shown] of results) {
        const done = await openHelp({ answers: { enviar_suporte: result } });
        await done.fill("#help-email", " ana@exemplo.com ");
        await done.fill("#help-message", "oi");
        await done.click('[data-act="helpSend"]');
        await settle(done);
        assert.equal(await done.innerText('[role="status"]'), shown);
        await done.click('[data-act="helpAgain"]');
        assert.equal(await done.inputValue("#help-message"), "");
        await done.reload();
        await settle(done);
        assert.equal(await done.inputValue("#help-email"), "ana@exemplo.com", "remembered across a reload");
        await done.close();
    }
});

test("Cancel, and a refresh while typing", async () => {
    const page = await openHelp();
    await page.fill("#help-message", "meio escrito");
    const field = await page.$("#help-message");
    await page.evaluate(() => refresh());
    await settle(page);
    assert.ok(await field.evaluate((el) => el.isConnected), "no render on refresh");
    assert.equal(await page.inputValue("#help-message"), "meio escrito");
    await page.evaluate(() => {
        resetDraft();
        draft.mode = "ctrl";
    });
    await page.click('[data-act="helpCancel"]');
    assert.deepEqual(await page.evaluate(() => [section, draft.mode, help.message]), ["telas", "push", ""], "from the start, back to telas with a fresh draft");
    await page.evaluate(() => showSection("som", true));
    await page.evaluate(() => showSection("ajuda", true));
    await page.click('[data-act="helpCancel"]');
    assert.equal(await page.evaluate(() => section), "som");
    await page.close();
});
