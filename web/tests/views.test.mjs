// The panel, the main window's sections and the update notices, as tables of cases on the
// bridge's double.
import assert from "node:assert/strict";
import { test } from "node:test";
import { appText, calls, clearCalls, fixture, justAfterPeriodicRefresh, openPage, settle, useBrowser } from "./harness.mjs";

const env = useBrowser();
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36";
const three = fixture("status-three");
const withStatus = (over) => ({ ...three, ...over, settings: { ...three.settings, ...(over.settings || {}) } });
const peersConnected = (n) => three.peers.map((p, i) => ({ ...p, connected: i < n }));

test("panel header: precedence and the status line", async () => {
    const rows = [
        // status changes, user agent, heading, line, end button action
        [{ settings: { paused: true } }, null, "Tessaloom pausado", "Nada entra nem sai de este PC", "resume"],
        [{ settings: { paused: true }, controlling: null }, MAC_UA, "O mouse parou de passar", "A área de transferência continua funcionando", "askAccess"],
        [{}, null, "Tudo ligado", "Teclado e mouse em Estúdio", "takeBack"],
        [{ controlling: null, controlled_by: "MacBook da Ana" }, null, "Tudo ligado", "MacBook da Ana está usando este computador", "pause"],
        [{ controlling: null, peers: peersConnected(1) }, null, "Tudo ligado", "1 dispositivo ligado a este PC", "pause"],
        [{ controlling: "" , peers: peersConnected(3) }, null, "Tudo ligado", "3 dispositivos ligados a este PC", "pause"],
        [{ controlling: null, peers: peersConnected(0) }, null, "Procurando seus dispositivos", "Abra o Tessaloom nos outros, na mesma rede", "pause"],
    ];
    for (const [over, ua, heading, line, action] of rows) {
        const info = { ...fixture("info-nada"), accessibility: ua ? false : true };
        const page = await openPage(env, "painel", { status: withStatus(over), info, userAgent: ua });
        const head = await page.$(".window.panel > :first-child");
        assert.equal(await head.$eval("h1", (e) => e.textContent), heading);
        assert.ok((await head.innerText()).includes(line), `${heading}: ${await head.innerText()}`);
        assert.ok(await head.$(`[data-act="${action}"]`), `${heading} ends in ${action}`);
        await page.close();
    }
});

test("panel rows, switches, chooser and the height asked", async () => {
    const page = await openPage(env, "painel", {
        status: withStatus({ settings: { super_host: true, input: true }, desks: [["Estúdio", 1]] }),
        answers: { enviar_arquivo: "foto.png" },
    });
    const badges = await page.$$eval(".dev-row", (rows) => rows.map((r) => !!r.querySelector(".badge")));
    assert.deepEqual(badges, [true, false, false], "mouse_here on the controlled peer only");
    const pill = await page.$('.chip[data-v="input"]');
    assert.equal(await pill.getAttribute("aria-checked"), "false");
    assert.equal(await pill.isDisabled(), true);
    assert.equal(await pill.getAttribute("title"), "Desligado enquanto o Super Host estiver ligado");
    assert.match(await page.innerText(".hero"), /Ligado · 1 mesa/);

    // A loaded machine may still be fetching the page's own font at the first render: the page
    // fits the panel again once it is in.
    await page.evaluate(() => document.fonts.ready);
    await settle(page);
    const heights = (await calls(page, "ajustar_painel")).map((c) => c.args.altura);
    assert.ok(heights.length >= 1, "the first render asks");
    assert.equal(heights.at(-1), await page.evaluate(() => lastPanelHeight));
    await justAfterPeriodicRefresh(page);
    const measured = await page.evaluate(() => lastPanelHeight);
    await page.evaluate(() => {
        document.querySelector(".dev-row").style.paddingBottom = "10px";
        fitPanel();
    });
    await settle(page);
    assert.equal((await calls(page, "ajustar_painel")).length, 0, "2 pixels more asks nothing");
    await page.evaluate(() => {
        document.querySelector(".dev-row").style.paddingBottom = "11px";
        fitPanel();
    });
    assert.deepEqual((await calls(page, "ajustar_painel")).map((c) => c.args.altura), [measured + 3]);

    // The chooser with 3 connected, then 1 and 0.
    await page.click('[data-act="send"]');
    assert.equal((await page.$$(".link-row.target")).length, 3);
    await page.click('[data-act="send"]');
    assert.equal((await page.$$(".link-row.target")).length, 0);
    await page.close();

    for (const [n, toast, sent] of [[1, "foto.png enviado para Estúdio", 1], [0, "Nenhum dispositivo ligado agora.", 0]]) {
        const p = await openPage(env, "painel", { status: withStatus({ peers: peersConnected(n) }), answers: { enviar_arquivo: "foto.png" } });
        await p.click('[data-act="send"]');
        await settle(p);
        assert.equal((await calls(p, "enviar_arquivo")).length, sent);
        assert.equal(await p.textContent("body > .toast"), toast);
        await p.close();
    }
});

test("the panel's pills keep their labels whole on one line in every language", async () => {
    for (const language of ["pt-BR", "en", "es"]) {
        const status = fixture("status-three");
        const page = await openPage(env, "painel", { status: { ...status, settings: { ...status.settings, language } } });
        await page.evaluate(() => document.fonts.ready);
        const labels = await page.$$eval(".chip", (chips) =>
            chips.map((chip) => {
                const label = chip.querySelector(".ellipsis");
                const line = parseFloat(getComputedStyle(label).lineHeight) || 1.4 * parseFloat(getComputedStyle(label).fontSize);
                const panel = document.querySelector(".window.panel").getBoundingClientRect();
                return {
                    text: label.textContent,
                    lines: Math.round(label.getBoundingClientRect().height / line),
                    cut: label.scrollWidth > label.clientWidth,
                    inside: chip.getBoundingClientRect().right <= panel.right,
                };
            }),
        );
        assert.equal(labels.length, 2, language);
        for (const label of labels) assert.deepEqual([label.lines, label.cut, label.inside], [1, false, true], `${language}: ${label.text}`);
        await page.close();
    }
});

test("clipTitle and the clipboard card", async () => {
    const page = await openPage(env, "painel");
    const rows = [
        [{ kind: "text", what: "9 caracteres" }, "Texto copiado"],
        [{ kind: "image", what: "800×600" }, "Imagem copiada"],
        [{ kind: "files", what: "3 arquivos" }, "3 arquivos"],
        [{ kind: "outra", what: "algo" }, "algo"],
    ];
    for (const [clip, want] of rows) assert.equal(await page.evaluate((c) => clipTitle(c), clip), want);
    await page.close();
    const files = await openPage(env, "painel", { status: fixture("status-files") });
    assert.ok(await files.$('.card [data-act="folder"][data-v="/home/ana/Downloads/Tessaloom"]'));
    await files.close();
    const text = await openPage(env, "painel");
    assert.equal(await text.textContent(".card .badge.quiet"), "copiado");
    await text.close();
});

test("beyond 900 pixels only the device list scrolls", async () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ ...three.peers[0], id: i.toString(16).padStart(64, "0"), name: "Máquina " + i }));
    const page = await openPage(env, "painel", { status: withStatus({ peers: many }), size: { width: 356, height: 900 } });
    assert.deepEqual((await calls(page, "ajustar_painel")).map((c) => c.args.altura), [900]);
    const quit = await page.$('[data-act="quit"]');
    const box = await quit.boundingBox();
    assert.ok(box.y + box.height <= 900 - 10, `quit at ${box.y}`);
    const list = await page.$eval(".dev-list", (e) => [e.scrollHeight > e.clientHeight, getComputedStyle(e).overflowY]);
    assert.deepEqual(list, [true, "auto"]);
    // Back to three peers the list is whole again and the panel asks for its own height.
    await clearCalls(page);
    await page.evaluate((s) => TLFake.answer("estado", s), three);
    await page.evaluate(() => refresh());
    await settle(page);
    const whole = await page.$eval(".dev-list", (e) => [e.style.maxHeight, e.scrollHeight > e.clientHeight]);
    assert.deepEqual(whole, ["", false]);
    const asked = (await calls(page, "ajustar_painel")).map((c) => c.args.altura);
    const fresh = await openPage(env, "painel", { status: three, size: { width: 356, height: 900 } });
    await settle(fresh);
    assert.deepEqual(asked, [(await calls(fresh, "ajustar_painel")).at(-1).args.altura]);
    await fresh.close();
    await page.close();
});

test("sections: from the query, from secao, and back from help", async () => {
    const current = (page) => page.getAttribute('.nav[aria-current="page"]', "data-v");
    const plain = await openPage(env, "main");
    assert.equal(await current(plain), "telas");
    await plain.close();
    const page = await openPage(env, "main", { query: "?secao=area" });
    assert.equal(await current(page), "area");
    await page.evaluate(() => TLFake.emit("secao", "som"));
    await settle(page);
    assert.equal(await current(page), "som");
    await page.evaluate(() => TLFake.emit("secao", ""));
    await settle(page);
    assert.equal(await current(page), "som");
    await page.click('.nav[data-v="ajuda"]');
    assert.equal(await page.evaluate(() => helpBack), "som");
    await page.close();
    // Asked while the page was still loading, before it listened: the newest request is shown.
    const early = await openPage(env, "main", {
        init: [[() => ["area", "ajuda"].forEach((s) => TLFake.emit("secao", s))]],
    });
    assert.equal(await current(early), "ajuda");
    assert.deepEqual(early.errors.map(String), []);
    await early.close();
});

test("device rows: the phone's buttons and the forget question", async () => {
    const other = "9".repeat(64);
    const rows = [
        // phone changes, settings.phone_screens entry, buttons wanted (label: enabled)
        [{}, null, { phoneShow: true, sendTo: true }],
        [{ connected: false }, null, { phoneShow: false, sendTo: false }],
        [{}, { computer: other, monitor: 1, at: 1 }, { phoneShow: false, sendTo: true }],
        [{ mirroring: true }, null, { phoneStop: true, sendTo: true }],
    ];
    for (const [change, screen, wanted] of rows) {
        const phone = { ...three.peers[2], ...change };
        const status = withStatus({ peers: [phone], settings: { phone_screens: screen ? { [phone.id]: screen } : {} } });
        const page = await openPage(env, "main", { status, query: "?secao=dispositivos" });
        const buttons = await page.$$eval(".rows .dev-row button", (b) => Object.fromEntries(b.map((x) => [x.dataset.act, !x.disabled])));
        assert.deepEqual(buttons, { ...wanted, forget: true }, JSON.stringify(change));
        await page.close();
    }
    const page = await openPage(env, "main", { query: "?secao=dispositivos" });
    await page.evaluate(() => (TLFake.dialogAnswer = () => "Cancelar"));
    await page.click(`[data-act="forget"][data-v="${"c".repeat(64)}"]`);
    await settle(page);
    assert.equal((await calls(page, "esquecer")).length, 0);
    await page.evaluate(() => (TLFake.dialogAnswer = (a) => a.okLabel));
    await page.click(`[data-act="forget"][data-v="${"c".repeat(64)}"]`);
    await settle(page);
    assert.deepEqual((await calls(page, "esquecer")).map((c) => c.args), [{ dispositivo: "c".repeat(64) }]);
    const dialog = await page.evaluate(() => TLFake.dialogs.at(-1));
    assert.deepEqual(dialog, {
        message: "Esquecer MacBook da Ana? Para ligar de novo, será preciso parear outra vez.",
        title: "Tessaloom",
        kind: "warning",
        okLabel: "Esquecer",
        cancelLabel: "Cancelar",
    });
    await page.close();
});

test("input and sound switches", async () => {
    const sh = await openPage(env, "main", { query: "?secao=teclado", status: withStatus({ settings: { super_host: true, input: true } }) });
    const km = await sh.$('.toggle-row[data-v="input"]');
    assert.deepEqual([await km.isDisabled(), await km.getAttribute("aria-checked")], [true, "true"]);
    assert.match(await appText(sh), /Ctrl \+ Alt \+ Esc/);
    await sh.close();
    const rows = [
        // peers, sound, mute switch: null absent, else enabled
        [three.peers.filter((p) => p.os !== "macos"), { ligado: true }, null],
        [three.peers, { ligado: false }, false],
        [three.peers, { ligado: true }, true],
    ];
    for (const [peers, sound, mute] of rows) {
        const page = await openPage(env, "main", { query: "?secao=som", status: withStatus({ peers }), sound: { ...fixture("sound-off"), ...sound } });
        const el = await page.$('[data-act="soundToggle"][data-v="silenciar"]');
        assert.equal(el === null ? null : !(await el.isDisabled()), mute);
        await page.close();
    }
});

test("the volume drag stores after a 60 ms rest and refreshes 200 ms after release", async () => {
    const page = await openPage(env, "main", { query: "?secao=som", sound: { ...fixture("sound-off"), ligado: true, volume: 0.2 } });
    await clearCalls(page);
    const slider = await page.$("#sound-volume");
    const box = await slider.boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
    await page.mouse.down();
    await page.evaluate(() => TLFake.answer("som", { ligado: true, silenciar: false, volume: 0.9, tocando: null, mandando: null }));
    for (let v = 23; v <= 80; v += 3) {
        await slider.evaluate((el, value) => {
            el.value = String(value);
            el.dispatchEvent(new Event("input", { bubbles: true }));
        }, v);
        await page.clock.runFor(16);
        if (v === 50 || v === 53) {
            await page.evaluate(() => refresh());
            await settle(page, 3);
        }
    }
    assert.equal((await calls(page, "som_ajustar")).length, 0, "nothing stored while moving");
    assert.equal(await page.textContent("#sound-volume-n"), "80%");
    assert.equal(await page.$("#sound-volume") !== null && (await slider.evaluate((e) => e.isConnected)), true, "no redraw during the drag");
    await page.clock.runFor(61);
    assert.deepEqual((await calls(page, "som_ajustar")).map((c) => c.args), [{ ligado: true, silenciar: false, volume: 0.8 }]);
    await clearCalls(page);
    await page.mouse.up();
    await page.clock.runFor(190);
    assert.equal((await calls(page, "estado")).length, 0);
    await settle(page, 15);
    assert.equal((await calls(page, "estado")).length, 1);
    await page.close();
});

test("settings: follow the system stores null, two quick changes are both stored", async () => {
    const page = await openPage(env, "main", { query: "?secao=geral", status: withStatus({ settings: { language: "es" } }) });
    await clearCalls(page);
    await page.selectOption("#language", "");
    await settle(page);
    assert.equal((await calls(page, "aplicar"))[0].args.ajustes.language, null);
    await clearCalls(page);
    await page.evaluate(() => {
        setSetting({ paused: true });
        setSetting({ clipboard: false });
    });
    await settle(page);
    const sent = (await calls(page, "aplicar")).map((c) => c.args.ajustes);
    assert.equal(sent.length, 2);
    assert.deepEqual([sent[1].paused, sent[1].clipboard], [true, false], "the second change carries the first");
    await page.close();
});

test("update notices per state", async () => {
    const rows = [
        // state, sidebar strip text or null, its action, plate must hold
        ["nada", null, null, ["Você tem a versão mais nova", "Procurar agora"]],
        ["disponivel", "Versão 0.5.0 disponívelAtualizar", "updateInstall", ["Clique em Atualizar", "Área de transferência mais rápida."]],
        ["baixando", "Baixando a versão 0.5.0… 25%", "section", []],
        ["pronta", "Versão 0.5.0 prontaReiniciar para atualizar", "updateInstall", ["O Tessaloom fecha e abre de novo", "Área de transferência mais rápida."]],
        ["instalando", "Instalando a versão 0.5.0…", "section", []],
        ["mover", "Mova para Aplicativos para receber atualizaçõesMover", "updateMove", ["O macOS só deixa"]],
        ["manual", "Versão 0.5.0 disponívelBaixar", "link", ["Não deu para instalar sozinho"]],
    ];
    for (const [state, strip, action, plate] of rows) {
        const page = await openPage(env, "main", { query: "?secao=geral", info: fixture("info-" + state) });
        const bar = await page.$(".sidebar .update-bar");
        if (strip === null) assert.equal(bar, null, state);
        else {
            assert.equal((await bar.textContent()).trim(), strip, state);
            assert.equal(await bar.getAttribute("data-act"), action);
        }
        const plateText = await page.innerText(".scroll .plate:nth-child(3)");
        for (const piece of [...plate, "Atualizar sozinho"]) assert.ok(plateText.includes(piece), `${state}: ${piece} in ${plateText}`);
        await page.close();
    }
    const store = await openPage(env, "main", { query: "?secao=geral", info: { ...fixture("info-pronta"), loja: true } });
    assert.equal(await store.$(".update-bar"), null);
    assert.equal((await store.innerText(".scroll .plate:nth-child(3)")).trim(), "As atualizações chegam pela Microsoft Store");
    await store.close();
    const manual = await openPage(env, "main", { info: fixture("info-manual") });
    await manual.click(".sidebar .update-bar");
    assert.deepEqual((await calls(manual, "abrir_link")).map((c) => c.args), [{ url: "https://example.com/baixar" }]);
    await manual.close();
});

test("bad input draws without throwing", async () => {
    const rows = [
        ["nulls", { id: null, name: null, peers: null, settings: null, monitors: null, desks: null, super_hosts: null, last_clip: null }],
        ["missing optional keys", { id: "a".repeat(64), name: "Eu", peers: [{ id: "b".repeat(64), name: "B" }], settings: {} }],
        ["extra keys and an unknown kind", { ...three, extra: { deep: [1] }, peers: [{ ...three.peers[0], kind: "tablet", novo: true }] }],
        ["no monitor numbers", { ...three, monitor_numbers: undefined }],
        ["a language without a table", withStatus({ settings: { language: "xx" } })],
        ["peers that are not objects", { ...three, peers: [null, 3, "x", three.peers[0]], desks: [null, ["A"]], last_clip: "texto" }],
    ];
    for (const [name, status] of rows) {
        for (const label of ["painel", "main", "main?secao=teclado", "main?secao=dispositivos", "main?secao=geral"]) {
            const [fragment, query] = label.split("?");
            const page = await openPage(env, fragment, { status, info: { update: "x", version: null }, sound: null, query: query ? "?" + query : "" });
            assert.deepEqual(page.errors.map(String), [], `${name} in ${label}`);
            assert.ok((await appText(page)).length > 0, `${name} in ${label} draws`);
            assert.equal((await calls(page, "registrar")).length, 0, `${name} in ${label}`);
            await page.close();
        }
    }
});

test("on GNOME the shell extension stands for the input permission", async () => {
    const status = withStatus({ settings: { input: true } });
    for (const [accessibility, alert] of [[false, true], [true, false]]) {
        const info = { ...fixture("info-nada"), accessibility, extensao_gnome: true };
        const page = await openPage(env, "painel", { status, info });
        const head = await page.$(".window.panel > :first-child");
        assert.equal((await head.$eval("h1", (e) => e.textContent)) === "O mouse parou de passar", alert);
        assert.equal(!!(await head.$('[data-act="askAccess"]')), alert);
        await page.close();
        const section = await openPage(env, "main", { query: "?secao=teclado", status, info });
        const text = await appText(section);
        assert.ok(text.includes("Extensão do GNOME Shell"));
        assert.equal(text.includes("Instalar a extensão"), !accessibility);
        await section.close();
    }
    // What installing it came to replaces the button.
    const info = { ...fixture("info-nada"), accessibility: false, extensao_gnome: true };
    for (const [answer, shown] of [["sair_e_entrar", "Instalada. Saia da sessão e entre de novo para concluir."], ["ativa", "Ativa: o mouse"]]) {
        const section = await openPage(env, "main", { query: "?secao=teclado", status, info, answers: { pedir_acessibilidade: answer } });
        await section.click('.perm [data-act="askAccess"]');
        await settle(section);
        const text = await appText(section);
        assert.ok(text.includes(shown), answer);
        assert.equal((await section.$$('[data-act="askAccess"]')).length, 0, answer);
        if (answer === "ativa") {
            // Seen on by the program, then switched off: the button is back.
            for (const accessibility of [true, false]) {
                await section.evaluate((i) => TLFake.answer("info", i), { ...info, accessibility });
                await section.evaluate(() => refresh());
                await settle(section);
            }
            assert.equal((await section.$$('[data-act="askAccess"]')).length, 1);
        }
        await section.close();
    }
});

test("each system's own texts and blocks", async () => {
    const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
    const rows = [
        // user agent, section, texts shown, texts absent
        [null, "teclado", ["Ctrl + Alt + Esc"], ["Extensão do GNOME Shell"]],
        [MAC_UA, "teclado", ["Control + Option + Esc", "Extensão do GNOME Shell", "Instalar a extensão"], []],
        [WINDOWS_UA, "teclado", ["Ctrl + Alt + F12"], ["Extensão do GNOME Shell"]],
        [null, "som", [], ["Gravação de áudio do sistema"]],
        [MAC_UA, "som", ["Gravação de áudio do sistema"], []],
        [null, "dispositivos", ["Este dispositivo · Linux"], []],
        [MAC_UA, "dispositivos", ["Este dispositivo · macOS"], []],
        [WINDOWS_UA, "dispositivos", ["Este dispositivo · Windows"], []],
        [null, "geral", ["Abrir ao ligar o PC"], []],
        [MAC_UA, "geral", ["Abrir ao ligar o Mac"], []],
    ];
    for (const [ua, section, shown, absent] of rows) {
        const info = { ...fixture("info-nada"), accessibility: false };
        const page = await openPage(env, "main", { query: "?secao=" + section, userAgent: ua, info });
        const text = await appText(page);
        for (const s of shown) assert.ok(text.includes(s), `${ua} ${section}: ${s}`);
        for (const s of absent) assert.ok(!text.includes(s), `${ua} ${section}: no ${s}`);
        assert.deepEqual(page.errors.map(String), []);
        await page.close();
    }
});

// Rows are drawn apart from their list: a refresh redraws the rows that changed, and only them,
// in the panel and in the devices section, through a change, a removal and a row coming back
// between others.
test("a refresh redraws exactly the device rows that changed", async () => {
    for (const [view, query, row] of [
        ["painel", "", ".dev-list .dev-row"],
        ["main", "?secao=dispositivos", ".rows .dev-row"],
    ]) {
        const page = await openPage(env, view, { query });
        const show = async (peers) => {
            await page.evaluate(() => document.querySelectorAll(".dev-row").forEach((r) => (r.tag = r.textContent)));
            await page.evaluate((s) => TLFake.answer("estado", s), withStatus({ peers }));
            await page.evaluate(() => refresh());
            await settle(page);
            return page.$$eval(row, (rows) => rows.map((r) => [r.textContent.includes("Nova") ? "Nova" : r.querySelector("strong").textContent, r.tag === r.textContent]));
        };
        const [ana, ...rest] = three.peers;
        const renamed = { ...ana, name: "Nova" };
        const names = rest.map((p) => p.name);
        assert.deepEqual(await show([renamed, ...rest]), [["Nova", false], ...names.map((n) => [n, true])], view);
        assert.deepEqual(await show(rest), names.map((n) => [n, true]), view);
        const [first, ...after] = names;
        assert.deepEqual(await show([rest[0], ana, ...rest.slice(1)]), [[first, true], [ana.name, false], ...after.map((n) => [n, true])], view);
        await page.close();
    }
});
