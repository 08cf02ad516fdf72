// The text tables, checked in node without a browser, and the display language and the lookup
// that the pages share, run in a bare context with a stand-in navigator.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import vm from "node:vm";
import { UI } from "./harness.mjs";

const source = (name) => fs.readFileSync(path.join(UI, name), "utf8");

function tables() {
    const context = {};
    vm.runInNewContext(source("i18n.js") + "\nthis.LANGUAGES = LANGUAGES; this.STRINGS = STRINGS;", context);
    return context;
}

const { LANGUAGES, STRINGS } = tables();
const CODES = ["pt-BR", "en", "es"];
const PLACEHOLDERS = ["d", "n", "m", "v", "p", "f", "e", "t"];
const placeholders = (s) => [...s.matchAll(/\{([^}]*)\}/g)].map((m) => m[1]).sort();

// Keys that the page scripts build at run time instead of naming them in a t("…") call.
const BUILT_KEYS = [
    ...["telas", "dispositivos", "area", "teclado", "som", "arquivos", "geral"].map((s) => "sec_" + s),
    ...["left", "right", "top", "bottom"].map((e) => "side_" + e),
    "ok_title", "searching_title", "accessibility_ok", "accessibility_missing", "shortcuts_sub_mac", "shortcuts_sub_pc",
    "autostart_mac", "autostart_pc", "sound_waiting", "sound_idle", "upd_available_sub", "upd_ready_sub", "upd_move_sub",
    "upd_manual_sub",
    ...["push", "touch", "ctrl"].flatMap((m) => ["mode_" + m, "mode_" + m + "_sub"]),
    ...["bug", "incident", "question", "other"].map((k) => "help_kind_" + k),
    ...["email", "message", "offline", "limit", "invalid", "generic"].map((e) => "help_err_" + e),
    "pair_timeout", "pair_failed_generic", "not_controllable", "help_send", "help_sending",
    "welcome_title_mac", "welcome_title_pc", "welcome_sub_mac", "welcome_sub_pc", "local_network_sub_mac", "local_network_sub_pc",
    "mirror_pin", "mirror_unpin", "mirror_view_only", "mirror_no_control",
];

// Texts that are the same word in English or Spanish.
const SAME_BOTH = ["ok", "super_host", "super_host_desk", "phone_screen_opt"];
const SAME = {
    en: [...SAME_BOTH, "sound_volume"],
    es: [...SAME_BOTH, "upd_move_btn", "this_device", "from_ago", "pause", "copied", "clip_text", "settings_dots",
        "sec_dispositivos", "main_screen", "identify", "apply", "send", "language", "cancel", "allowed", "extension_installed", "help_kind",
        "help_send", "help_sending"],
};

// Lines under a title whose title key is named differently.
const SUB_WITHOUT_TITLE = ["upd_available_sub", "upd_manual_sub", "mirror_end_sub", "att_sub", "paused_sub", "searching_sub",
    "no_computers_sub", "clip_switch_sub", "input_switch_sub", "autostart_sub", "welcome_access_sub"];

test("the three tables hold the same 281 keys in the same order", () => {
    assert.deepEqual(Array.from(LANGUAGES, ([code]) => code), CODES);
    const keys = Object.keys(STRINGS["pt-BR"]);
    assert.equal(keys.length, 281);
    for (const code of CODES) assert.deepEqual(Object.keys(STRINGS[code]), keys, code);
});

test("every translation keeps the Portuguese placeholders, from the eight names only", () => {
    for (const [key, pt] of Object.entries(STRINGS["pt-BR"])) {
        for (const name of placeholders(pt)) assert.ok(PLACEHOLDERS.includes(name), `${key}: {${name}}`);
        for (const code of CODES) assert.deepEqual(placeholders(STRINGS[code][key]), placeholders(pt), `${code} ${key}`);
    }
});

test("no text holds markup characters and every paired key has its partner", () => {
    for (const code of CODES) {
        for (const [key, s] of Object.entries(STRINGS[code])) {
            assert.ok(!/[<&]/.test(s), `${code} ${key}`);
            assert.ok(s.trim() !== "", `${code} ${key} empty`);
        }
    }
    const keys = new Set(Object.keys(STRINGS["pt-BR"]));
    for (const key of keys) {
        if (key.endsWith("_one")) assert.ok(keys.has(key.slice(0, -4)), key);
        if (key.endsWith("_sub")) assert.ok(keys.has(key.slice(0, -4)) || SUB_WITHOUT_TITLE.includes(key), key);
        if (key.endsWith("_mac")) assert.ok(keys.has(key.slice(0, -4) + "_pc"), key);
        if (key.endsWith("_pc")) assert.ok(keys.has(key.slice(0, -3) + "_mac"), key);
    }
    for (const key of ["n_connected", "n_screens", "ok_sub", "sh_on"]) assert.ok(keys.has(key + "_one"), key);
});

test("every key the scripts use exists", () => {
    const keys = new Set(Object.keys(STRINGS["pt-BR"]));
    const scripts = ["markup.js", "editor.js", "app.js", "celular.js"].filter((f) => fs.existsSync(path.join(UI, f))).map(source).join("\n");
    const used = [...scripts.matchAll(/\bt\("([a-z_]+)"\s*[,)]/g)].map((m) => m[1]);
    assert.ok(used.length > 100);
    for (const key of [...used, ...BUILT_KEYS]) assert.ok(keys.has(key), key);
});

test("English and Spanish differ from the Portuguese except for a listed few", () => {
    for (const code of ["en", "es"]) {
        const same = Object.keys(STRINGS["pt-BR"]).filter((k) => STRINGS[code][k] === STRINGS["pt-BR"][k]);
        assert.deepEqual(same.filter((k) => !SAME[code].includes(k)), [], code);
    }
});

// i18n.js with a stand-in navigator: the display language for a setting, and the lookup in it.
function textHelpers(browserLanguage, chosen) {
    const context = { navigator: { language: browserLanguage } };
    vm.runInNewContext(
        source("i18n.js") +
            "\nthis.STRINGS = STRINGS; this.lang = () => displayLanguage(chosen);" +
            "\nthis.t = (key, vars) => translate(this.lang(), key, vars);",
        Object.assign(context, { chosen: chosen === undefined ? null : chosen }),
    );
    return context;
}

test("the display language and the lookup", () => {
    const rows = [
        // browser, setting, display language
        ["pt-PT", null, "pt-BR"],
        ["es-419", null, "es"],
        ["fr-FR", null, "en"],
        ["en-GB", null, "en"],
        ["", null, "en"],
        [undefined, undefined, "en"],
        ["pt-BR", "en", "en"],
        ["en-US", "es", "es"],
        ["es-ES", "de", "es"],
        ["pt-BR", "__proto__", "pt-BR"],
        ["pt-BR", 7, "pt-BR"],
    ];
    for (const [browser, chosen, want] of rows) assert.equal(textHelpers(browser, chosen).lang(), want, `${browser} ${chosen}`);

    const { t } = textHelpers("pt-BR");
    const cases = [
        [["nonexistent_key"], "nonexistent_key"],
        [["n_connected", { n: 3 }], "3 dispositivos ligados"],
        [["super_host_desk", { d: "A", n: 2 }], "A · monitor 2"],
        [["super_host_desk", { d: "A" }], "A · monitor {n}"],
        [["ok", { d: "x" }], "OK"],
        [["sent", { f: "{d}.txt", d: "Ana" }], "{d}.txt enviado para Ana"],
        [["sent", { f: "a", d: null }], "a enviado para "],
    ];
    for (const [args, want] of cases) assert.equal(t(...args), want, JSON.stringify(args));

    const english = textHelpers("en");
    english.STRINGS.en.__twice = "{d} and {d}";
    english.STRINGS["pt-BR"].__only_pt = "só aqui";
    assert.equal(english.t("__twice", { d: "x" }), "x and x");
    assert.equal(english.t("__only_pt"), "só aqui");
});
