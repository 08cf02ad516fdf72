// The shared page of every ordinary window: the panel, the main window, pairing, welcome and the
// monitor tiles. Each render rebuilds the whole view as markup (markup.js) from the global state
// below; one click listener dispatches every control by its data-act through ACTIONS. The page
// reaches the shell only through the bridge `TL`.
"use strict";

// The support contact shown in the help form; a reserved example domain until the project has its own.
const SUPPORT_EMAIL = "suporte@tessaloom.example";

// ---- Shapes of outside data ---------------------------------------------------------------

const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const obj = (v) => (isObj(v) ? v : {});
const list = (v) => (Array.isArray(v) ? v : []);
const text = (v) => (typeof v === "string" && v !== "" ? v : null);

function normStatus(raw) {
    const s = obj(raw);
    return {
        ...s,
        settings: obj(s.settings),
        peers: list(s.peers).filter(isObj),
        monitors: list(s.monitors).filter(isObj),
        monitor_numbers: list(s.monitor_numbers),
        desks: list(s.desks).filter(Array.isArray),
        super_hosts: list(s.super_hosts).filter((n) => typeof n === "string"),
    };
}

// ---- View and global state ----------------------------------------------------------------

function fragment() {
    const raw = location.hash.replace(/^#/, "");
    try {
        return decodeURIComponent(raw);
    } catch {
        return raw;
    }
}

function chooseView(f) {
    const parts = f.split("-");
    if (parts[0] === "identificar") return { view: "identificar", cls: "sub", tile: parts[1] || "1" };
    if (f === "painel") return { view: "painel", cls: "panel" };
    if (f === "main" || f === "") return { view: "main", cls: "main" };
    return { view: f, cls: "sub" };
}

const CHOSEN = chooseView(fragment());
const VIEW = CHOSEN.view;
const OS = (() => {
    const ua = navigator.userAgent;
    if (ua.includes("Windows")) return "windows";
    if (ua.includes("Mac")) return "macos";
    return "linux";
})();

let S = null;
let INFO = { accessibility: true, extensao_gnome: false, autostart: false, downloads: "", version: "" };
let SOUND = { ligado: false, silenciar: false, volume: 1, tocando: null, mandando: null };
let section = new URLSearchParams(location.search).get("secao") || "telas";
let draft = null;
let selected = null;
let pair = { step: "idle" };
let qr = null;
let qrError = null;
let chooser = false;
let testing = null;
let toastTimer = null;
let lastPanelHeight = 0;
let help = null;
let helpBack = "telas";
let refreshing = null;
let volumeTimer = null;
let volumeDragging = false;
// While a group or a phone chip is dragged, refreshes keep their data but draw nothing.
let dragging = false;
// While a button is held, renders wait for its release: a new button drawn under the pointer
// would take the release, and the browser sends the click to neither.
let pressing = false;
let renderHeld = false;

const PANEL_MAX = 900;
const INTERACTIVE = "button, a, input, select, textarea, label, [data-act], .group, .mon, [role=switch], [role=radio]";

const invoke = (command, args) => TL.invoke(command, args || {});
const listen = (name, handler) => TL.listen(name, handler);
const quietly = (call) => Promise.resolve().then(call).catch(() => {});

// ---- Texts --------------------------------------------------------------------------------

function lang() {
    return displayLanguage(S && S.settings.language);
}

function t(key, vars) {
    return translate(lang(), key, vars);
}

const thisDevice = () => (OS === "macos" ? t("this_mac") : t("this_pc"));
const errText = (e) => (e instanceof Error ? e.message : String(e));

// ---- Devices ------------------------------------------------------------------------------

const computers = () => S.peers.filter((p) => p.kind === "computer");
const phones = () => S.peers.filter((p) => p.kind === "phone");
const connected = () => S.peers.filter((p) => p.connected === true);
const peerName = (id) => (S.peers.find((p) => p.id === id) || {}).name || "";

function devClass(peer) {
    if (peer.kind === "phone") return "phone";
    if (peer.os === "macos") return "mac";
    if (peer.os === "windows" || peer.kind === "computer") return "pc";
    return "unknown";
}

const myClass = () => (OS === "macos" ? "mac" : "pc");

function devIcon(peer, size = 17) {
    const name = peer.kind === "phone" ? "phone" : devClass(peer) === "mac" ? "laptop" : "screen";
    return h`<span class="dev ${devClass(peer)}${peer.connected === true ? "" : " off"}">${icon(name, size, 2)}</span>`;
}

const sideLabel = (edge) => t("side_" + edge, { d: thisDevice() });

function peerSub(peer) {
    if (peer.connected !== true) return t("peer_offline");
    if (peer.kind === "phone") return t("peer_phone");
    const place = obj(peer.placement);
    const parts = [];
    if (["left", "right", "top", "bottom"].includes(place.edge)) parts.push(sideLabel(place.edge));
    parts.push(list(peer.monitors).length > 0 && isObj(peer.placement) ? t("peer_full") : t("peer_phone"));
    return parts.join(" · ");
}

function ago(at) {
    const s = Math.max(0, Math.round(Date.now() / 1000 - Number(at)) || 0);
    if (s < 60) return t("now");
    const m = Math.round(s / 60);
    if (m < 60) return t("min_ago", { n: m });
    return t("h_ago", { n: Math.round(m / 60) });
}

// Where the input permission is asked for: macOS's Accessibility, or on GNOME the shell extension.
const asksAccess = () => OS === "macos" || INFO.extensao_gnome === true;

// What installing the GNOME extension came to in this page: "ativa" (the shell turned it on at
// once) or "sair_e_entrar" (it loads at the next login); null before.
let extensionInstall = null;
const accessAllowed = () => INFO.accessibility === true || extensionInstall === "ativa";
const accessPending = () => !accessAllowed() && extensionInstall === "sair_e_entrar";

const attention = () =>
    asksAccess() && S !== null && S.settings.input === true && !accessAllowed() && computers().length > 0;

// ---- Icons and the symbol -----------------------------------------------------------------

const P = {
    screen: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M9 20h6M12 16v4"/>',
    desks: '<rect x="2" y="3" width="14" height="10" rx="2"/><path d="M8 17h12a2 2 0 0 0 2-2V9"/><path d="M18 7v0"/><path d="M6 21h8"/>',
    laptop: '<rect x="4" y="5" width="16" height="11" rx="2"/><path d="M2 19h20"/>',
    phone: '<rect x="7" y="2" width="10" height="20" rx="2.5"/><path d="M11 18h2"/>',
    clip: '<rect x="6" y="4" width="12" height="17" rx="2"/><path d="M9 4V3h6v1M9 10h6M9 14h4"/>',
    sound: '<path d="M4 9h4l5-4v14l-5-4H4z"/><path d="M16 9a4 4 0 0 1 0 6M18.5 6.5a8 8 0 0 1 0 11"/>',
    keyboard: '<rect x="2" y="6" width="20" height="12" rx="2"/><path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10"/>',
    file: '<path d="M6 2h8l5 5v15H6z"/><path d="M14 2v5h5"/>',
    sliders: '<path d="M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0"/><circle cx="16" cy="6" r="2"/><circle cx="10" cy="12" r="2"/><circle cx="18" cy="18" r="2"/>',
    globe: '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>',
    plus: '<path d="M12 5v14M5 12h14"/>',
    upload: '<path d="M12 16V4M7 9l5-5 5 5M4 20h16"/>',
    pause: '<path d="M9 5v14M15 5v14"/>',
    image: '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="9" cy="10" r="1.5"/><path d="M21 16l-5-5-9 9"/>',
    text: '<path d="M5 7h14M5 12h14M5 17h9"/>',
    folder: '<path d="M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z"/>',
    warn: '<path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18h.01"/>',
    check: '<path d="M5 12l5 5L20 7"/>',
    power: '<path d="M12 3v9M7 6a8 8 0 1 0 10 0"/>',
    info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5h.01"/>',
    trash: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
    help: '<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14M12 17h.01"/>',
};

// Every row draws its icons again: each name and size is made once.
const icons = new Map();

function icon(name, size = 16, width = 1.9, color = "currentColor") {
    const key = `${name} ${size} ${width} ${color}`;
    if (!icons.has(key)) {
        const paths = new Markup(P[name] || "");
        icons.set(key, h`<svg class="icon" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="${color}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${paths}</svg>`);
    }
    return icons.get(key);
}

const CURSOR_ICON = h`<svg class="icon" width="15" height="15" viewBox="0 0 24 24" aria-hidden="true"><path d="M5 3l14 8-6 1.5L10 19z" fill="currentColor" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/></svg>`;

function symbol(width, big = false) {
    const height = Math.round((width * 200) / 240);
    const line = width >= 96 ? 7.5 : width >= 48 ? 9 : 11;
    const cursor = big
        ? h`<path d="M112 78l46 26-19 5-10 19z" fill="#FFC531"/><path d="M112 78l27 31-10 19z" fill="#D9980F"/>`
        : h`<path d="M112 78l46 26-19 5-10 19z" fill="#FFC531"/>`;
    return h`<svg class="symbol" width="${width}" height="${height}" viewBox="0 0 240 200" fill="none" stroke-width="${line}" stroke-linejoin="round" aria-hidden="true"><path d="M18 40l96 16v92l-96 22z" stroke="#2FC4B2"/><path d="M222 58l-78 12v70l78 16z" stroke="#4C8DFF"/><path d="M104 132h32v52h-32z" stroke="#FF5FA2"/>${cursor}</svg>`;
}

const wordmark = () => h`<span class="wordmark">Tessaloom</span>`;

// ---- Actions and their helpers ------------------------------------------------------------

function report(line) {
    quietly(() => invoke("registrar", { texto: line }));
}

// Changes are chained: each `aplicar` waits for the one before it and is merged over the record
// last sent, so two changes within one round trip are both stored.
let settingsChain = Promise.resolve();
let settingsQueued = 0;
let lastSent = null;

function setSetting(patch) {
    settingsQueued += 1;
    const step = settingsChain.then(async () => {
        const ajustes = { ...(lastSent || S.settings), ...patch };
        let stored = true;
        try {
            await invoke("aplicar", { ajustes });
            lastSent = ajustes;
        } catch (e) {
            stored = false;
            report("ajuste não salvo: " + errText(e));
            toast(t("save_failed"));
        }
        settingsQueued -= 1;
        if (settingsQueued === 0) lastSent = null;
        await refresh();
        return stored;
    });
    settingsChain = step.catch(() => {});
    return step;
}

function toast(message) {
    let el = document.querySelector("body > .toast");
    if (!el) {
        el = document.createElement("div");
        el.className = "toast";
        el.setAttribute("role", "status");
        el.setAttribute("aria-live", "polite");
        document.body.appendChild(el);
    }
    el.textContent = message;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
        el.remove();
        toastTimer = null;
    }, 3800);
}

async function ask(message, okLabel = t("ok")) {
    try {
        const answer = await TL.dialog.ask(message, { title: "Tessaloom", kind: "warning", okLabel, cancelLabel: t("cancel") });
        return answer === "Ok" || answer === okLabel;
    } catch {
        return (await window.confirm(message)) === true;
    }
}

async function sendFile(id) {
    chooser = false;
    render();
    try {
        const name = await invoke("enviar_arquivo", { dispositivo: id });
        if (name) toast(t("sent", { f: name, d: peerName(id) }));
    } catch (e) {
        toast(t("send_failed", { e: errText(e) }));
    }
}

function startSend() {
    const targets = connected();
    if (targets.length === 0) return toast(t("nobody_connected"));
    if (targets.length === 1) return sendFile(targets[0].id);
    chooser = !chooser;
    render();
}

function showSection(target, fromSidebar) {
    if (target === "ajuda" && section !== "ajuda") helpBack = section;
    section = target;
    if (fromSidebar) chooser = false;
    if (target === "telas") resetDraft();
    render();
}

async function saveSound(patch) {
    Object.assign(SOUND, patch);
    const volume = Number.isFinite(Number(SOUND.volume)) ? Number(SOUND.volume) : 1;
    try {
        await invoke("som_ajustar", { ligado: SOUND.ligado === true, silenciar: SOUND.silenciar === true, volume });
    } catch (e) {
        report("som não salvo: " + errText(e));
        toast(t("save_failed"));
    }
}

const SETTING_SWITCHES = ["super_host", "input", "clipboard", "translate_shortcuts", "paused"];

const ACTIONS = {
    section: (el) => showSection(el.dataset.v, true),
    open: (el) => invoke("abrir", { janela: el.dataset.v, secao: el.dataset.s || null }),
    pause: () => setSetting({ paused: true }),
    resume: () => setSetting({ paused: false }),
    toggle: (el) => {
        const key = el.dataset.v;
        if (!SETTING_SWITCHES.includes(key)) return;
        // translate_shortcuts counts as on unless it is false.
        const on = key === "translate_shortcuts" ? S.settings[key] !== false : S.settings[key] === true;
        return setSetting({ [key]: !on });
    },
    soundToggle: (el) => {
        const key = el.dataset.v;
        if (key !== "ligado" && key !== "silenciar") return;
        const done = saveSound({ [key]: SOUND[key] !== true });
        render();
        return done;
    },
    send: () => startSend(),
    sendTo: (el) => sendFile(el.dataset.v),
    folder: (el) => invoke("abrir_pasta", { caminho: el.dataset.v || null }),
    quit: () => invoke("sair"),
    takeBack: () => invoke("devolver"),
    phoneShow: (el) => showPhone(el.dataset.v),
    phoneStop: async (el) => {
        await invoke("celular_fechar", { id: el.dataset.v });
        await refresh();
    },
    askAccess: async () => {
        try {
            const answer = await invoke("pedir_acessibilidade");
            if (answer === "ativa" || answer === "sair_e_entrar") extensionInstall = answer;
        } catch (e) {
            toast(t("extension_failed", { e: errText(e) }));
        }
        render();
    },
    autostart: async () => {
        try {
            INFO.autostart = (await invoke("abrir_ao_ligar", { ligado: INFO.autostart !== true })) === true;
        } catch {
            toast(t("autostart_failed"));
        }
        render();
    },
    forget: async (el) => {
        const peer = S.peers.find((p) => p.id === el.dataset.v);
        if (!peer) return;
        if (!(await ask(t("forget_confirm", { d: peer.name }), t("forget")))) return;
        await invoke("esquecer", { dispositivo: peer.id });
        await refresh();
    },
    link: (el) => invoke("abrir_link", { url: el.dataset.v }),
    updateAuto: async () => {
        try {
            INFO.update_auto = (await invoke("atualizacao_automatica", { ligado: INFO.update_auto !== true })) === true;
        } catch {
            toast(t("save_failed"));
        }
        render();
    },
    updateCheck: () => {
        invoke("atualizacao_procurar");
        toast(t("upd_checking"));
        setTimeout(refresh, 4000);
    },
    updateInstall: async () => {
        try {
            await invoke("atualizacao_instalar");
        } catch {
            toast(t("upd_failed"));
        }
        await refresh();
    },
    updateMove: async () => {
        try {
            await invoke("mover_para_aplicativos");
        } catch {
            toast(t("upd_move_failed"));
        }
    },
};

// ---- Update notices -----------------------------------------------------------------------

function updateBarFor(action, label, strong, value) {
    return h`<button class="update-bar" data-act="${action}"${value === undefined ? "" : h` data-v="${value}"`}>${icon("upload", 14, 2)}<span class="grow">${label}</span>${strong ? h`<strong>${strong}</strong>` : ""}</button>`;
}

const updateState = () => obj(INFO.update);

function progress(u) {
    const done = Number(u.feito), total = Number(u.total);
    if (!(total > 0) || !Number.isFinite(done)) return 0;
    return Math.min(100, Math.max(0, Math.floor((done * 100) / total)));
}

function updateBar() {
    if (INFO.loja === true) return "";
    const u = updateState();
    const v = u.versao;
    switch (u.estado) {
        case "disponivel":
            return updateBarFor("updateInstall", t("update_available", { v }), t("upd_install"));
        case "baixando":
            return updateBarFor("section", t("upd_downloading", { v, p: progress(u) }), null, "geral");
        case "pronta":
            return updateBarFor("updateInstall", t("upd_ready", { v }), t("upd_restart"));
        case "instalando":
            return updateBarFor("section", t("upd_installing", { v }), null, "geral");
        case "mover":
            return updateBarFor("updateMove", t("upd_move"), t("upd_move_btn"));
        case "manual":
            return updateBarFor("link", t("update_available", { v }), t("update_get"), String(u.baixar ?? ""));
        default:
            return "";
    }
}

function releaseNotes(u) {
    const notes = obj(u.notas);
    const code = lang().slice(0, 2);
    const found = [code, "en", "pt"].map((c) => notes[c]).find((n) => typeof n === "string" && n !== "");
    return found ? h`<p class="notes selectable">${found}</p>` : "";
}

const UPDATE_SUB = { disponivel: "upd_available_sub", pronta: "upd_ready_sub", mover: "upd_move_sub", manual: "upd_manual_sub" };
const UPDATE_NOTES = ["disponivel", "pronta"];

function updatePlate() {
    if (INFO.loja === true) return h`<div class="plate section"><p class="muted">${t("upd_store")}</p></div>`;
    const u = updateState();
    const strip = updateBar();
    const state = strip
        ? h`${strip}${has(UPDATE_SUB, u.estado) ? h`<p class="muted">${t(UPDATE_SUB[u.estado])}</p>` : ""}${UPDATE_NOTES.includes(u.estado) ? releaseNotes(u) : ""}`
        : h`<div class="row"><span class="grow strong">${t("upd_current")}</span><button class="btn sm" data-act="updateCheck">${t("upd_check")}</button></div>`;
    return h`<div class="plate section">${switchRow("updateAuto", "", INFO.update_auto === true, t("upd_auto"), t("upd_auto_sub"))}${state}</div>`;
}

function panelUpdate() {
    if (INFO.loja === true) return "";
    const u = updateState();
    if (u.estado === "pronta") return updateBarFor("updateInstall", t("upd_ready", { v: u.versao }), t("upd_restart"));
    if (u.estado === "disponivel") return updateBarFor("updateInstall", t("update_available", { v: u.versao }), t("upd_install"));
    return "";
}

// ---- Shared pieces of the views -----------------------------------------------------------

function switchRow(action, value, on, title, sub, disabled = false) {
    return h`<button class="toggle-row" role="switch" aria-checked="${on ? "true" : "false"}" data-act="${action}" data-v="${value}"${disabled ? " disabled" : ""}><span class="col grow"><strong>${title}</strong>${sub ? h`<span class="muted">${sub}</span>` : ""}</span><span class="switch"></span></button>`;
}

function clipTitle(clip) {
    if (clip.kind === "text") return t("clip_text");
    if (clip.kind === "image") return t("clip_image");
    return String(clip.what ?? "");
}

const clipIcon = (clip) => (clip.kind === "image" ? "image" : clip.kind === "files" ? "file" : "text");

function clipLine(clip) {
    return t("from_ago", { d: clip.from, t: ago(clip.at) });
}

const systemName = () => ({ macos: "macOS", windows: "Windows", linux: "Linux" })[OS];
const comeBackKeys = () => ({ macos: "Control + Option + Esc", windows: "Ctrl + Alt + F12", linux: "Ctrl + Alt + Esc" })[OS];

// ---- The panel ----------------------------------------------------------------------------

function panelHeader() {
    if (attention()) {
        const first = computers()[0];
        const d = text(first && first.name) || t("other_computer");
        return h`<div class="alert">${icon("warn", 26, 2, "#FFD2C4")}<div class="col"><h1>${t("att_title")}</h1><p class="soft">${t("att_sub")}</p></div><p>${t("att_body", { d })}</p><div><button class="btn primary sm" data-act="askAccess">${t("open_mac_settings")}</button></div></div>`;
    }
    if (S.settings.paused === true) {
        return h`<div class="row head"><span class="btn round badge-round" aria-hidden="true">${icon("pause", 14, 2.6)}</span><div class="col grow"><h1 class="ellipsis">${t("paused_title")}</h1><p class="muted ellipsis">${t("paused_sub", { d: thisDevice() })}</p></div><button class="btn primary sm" data-act="resume">${t("resume")}</button></div>`;
    }
    const end = text(S.controlling)
        ? h`<button class="btn sm" data-act="takeBack">${t("take_back")}</button>`
        : h`<button class="btn round" data-act="pause" aria-label="${t("pause")}" title="${t("pause")}">${icon("pause", 14, 2.6)}</button>`;
    return h`<div class="row head" data-drag>${piece("symbol", symbol(41))}<div class="col grow"><h1 class="ellipsis">${t(connected().length > 0 ? "ok_title" : "searching_title")}</h1><p class="muted ellipsis">${statusLine()}</p></div>${end}</div>`;
}

function statusLine() {
    const n = connected().length;
    if (text(S.controlling)) return t("controlling", { d: S.controlling });
    if (text(S.controlled_by)) return t("controlled_by", { d: S.controlled_by });
    if (n === 1) return t("ok_sub_one", { d: thisDevice() });
    if (n > 1) return t("ok_sub", { n, d: thisDevice() });
    return t("searching_sub");
}

function panelDevices() {
    if (S.peers.length === 0) {
        return h`<div class="card col gap6"><strong>${t("no_devices")}</strong><p class="muted">${t("no_devices_sub")}</p><div><button class="btn primary sm" data-act="open" data-v="parear">${t("add_device")}</button></div></div>`;
    }
    const here = [text(S.controlling), text(S.controlled_by)].filter(Boolean);
    const rows = S.peers.map((p) =>
        piece(
            p.id,
            h`<button class="dev-row" data-act="open" data-v="main" data-s="dispositivos">${devIcon(p, 17)}<span class="col grow"><strong class="ellipsis">${p.name}</strong><span class="muted ellipsis">${peerSub(p)}</span></span>${here.includes(p.name) ? h`<span class="badge">${t("mouse_here")}</span>` : ""}</button>`,
        ),
    );
    return h`<div class="rows dev-list" data-keep-scroll="panel-devices">${rows}</div>`;
}

function panelClip() {
    const clip = S.last_clip;
    if (!isObj(clip)) return "";
    const end = text(clip.folder)
        ? h`<button class="btn sm" data-act="folder" data-v="${clip.folder}">${t("open_folder")}</button>`
        : h`<span class="badge quiet">${t("copied")}</span>`;
    return h`<div class="card col gap6"><span class="small muted">${t("ready")}</span><div class="row"><span class="thumb">${icon(clipIcon(clip), 20, 1.8)}</span><span class="col grow"><strong class="ellipsis">${clipTitle(clip)}</strong><span class="muted ellipsis">${clipLine(clip)}</span></span>${end}</div></div>`;
}

function panelSwitches() {
    const sh = S.settings.super_host === true;
    const n = S.desks.length;
    const line = !sh ? t("sh_off") : n === 1 ? t("sh_on_one") : n > 1 ? t("sh_on", { n }) : t("sh_waiting");
    const input = S.settings.input === true && !sh;
    const clip = S.settings.clipboard === true;
    return piece("switches", h`<div class="col gap8"><button class="hero" role="switch" aria-checked="${sh ? "true" : "false"}" data-act="toggle" data-v="super_host"><span class="hero-icon">${icon("desks", 19, 2)}</span><span class="col grow"><strong class="hero-title">${t("super_host")}</strong><span class="ellipsis">${line}</span></span><span class="switch"></span></button><div class="chips"><button class="chip" role="switch" aria-checked="${input ? "true" : "false"}" data-act="toggle" data-v="input"${sh ? h` disabled title="${t("sh_input_off")}"` : ""}><span class="chip-icon">${CURSOR_ICON}</span><span class="grow ellipsis">${t("km")}</span><span class="chip-dot"></span></button><button class="chip" role="switch" aria-checked="${clip ? "true" : "false"}" data-act="toggle" data-v="clipboard"><span class="chip-icon">${icon("clip", 14, 2.2)}</span><span class="grow ellipsis">${t("cp")}</span><span class="chip-dot"></span></button></div></div>`);
}

function panelMenu() {
    const targets = chooser
        ? connected().map(
              (p) =>
                  h`<button class="link-row target" data-act="sendTo" data-v="${p.id}">${devIcon(p, 12)}<span class="ellipsis">${p.name}</span></button>`,
          )
        : "";
    return piece("menu", h`<div class="rows"><button class="link-row" data-act="send">${icon("upload")}<span class="ellipsis">${t("send_file")}</span></button>${targets}<button class="link-row" data-act="open" data-v="main" data-s="telas">${icon("screen")}<span class="ellipsis">${t("arrange")}</span></button><button class="link-row" data-act="open" data-v="parear">${icon("plus", 16, 2.1)}<span class="ellipsis">${t("add_device_dots")}</span></button><button class="link-row" data-act="open" data-v="main" data-s="ajuda">${icon("help")}<span class="ellipsis">${t("help")}</span></button></div>`);
}

function renderPanel() {
    return h`<div class="window panel">${panelHeader()}${panelUpdate()}${panelDevices()}${panelClip()}${panelSwitches()}${panelMenu()}${piece("footer", h`<div class="row footer"><button class="btn ghost sm" data-act="open" data-v="main" data-s="geral">${icon("sliders")}${t("settings_dots")}</button><span class="grow"></span><button class="btn ghost sm muted" data-act="quit">${t("quit")}</button></div>`)}</div>`;
}

// The panel asks for the height of its blocks; beyond the shell's 900 pixels only the device
// list gives up room and scrolls, so the switches, the menu and Quit stay reachable. Everything
// is read before the list's cut is written: the panel is laid out once a frame, not three times.
function fitPanel() {
    const column = document.querySelector(".window.panel");
    if (!column) return;
    const list = column.querySelector(".dev-list");
    const blocks = [...column.children];
    const listHeight = list ? uncutHeight(list) : 0;
    const heights = blocks.map((b) => (b === list ? listHeight : b.getBoundingClientRect().height));
    const needed = heights.reduce((sum, x) => sum + x, 0) + 8 * (blocks.length - 1) + 22;
    const cut = list && needed > PANEL_MAX ? Math.max(0, Math.floor(listHeight - (needed - PANEL_MAX))) : null;
    const wanted = Math.ceil(cut === null ? needed : needed - listHeight + cut);
    const maxHeight = cut === null ? "" : cut + "px";
    if (list && list.style.maxHeight !== maxHeight) list.style.maxHeight = maxHeight;
    if (Math.abs(wanted - lastPanelHeight) > 2) {
        lastPanelHeight = wanted;
        invoke("ajustar_painel", { altura: wanted });
    }
}

// A scrolling element's height were it not cut: its content's and its borders'.
function uncutHeight(el) {
    const height = el.getBoundingClientRect().height;
    return el.scrollHeight > el.clientHeight ? el.scrollHeight + el.offsetHeight - el.clientHeight : height;
}

// ---- The main window ----------------------------------------------------------------------

const SECTIONS = [
    ["telas", "screen"],
    ["dispositivos", "laptop"],
    ["area", "clip"],
    ["teclado", "keyboard"],
    ["som", "sound"],
    ["arquivos", "file"],
    ["geral", "sliders"],
];

// Lets the window be dragged by its top edge where the system draws no title bar.
const dragStrip = () => h`<div class="drag-strip" aria-hidden="true"></div>`;

function header(title, lead) {
    return h`<header class="col gap6" data-drag><h1>${title}</h1>${lead ? h`<p class="lead">${lead}</p>` : ""}</header>`;
}

function sectionBody(title, lead, blocks) {
    return h`${header(title, lead)}<div class="scroll" data-keep-scroll="main-${section}">${blocks}</div>`;
}

function navButton(id, iconName, label, extra = "") {
    const current = section === id;
    return h`<button class="nav${extra}" data-act="section" data-v="${id}"${current ? h` aria-current="page"` : ""}>${icon(iconName)}<span>${label}</span></button>`;
}

function sidebar() {
    const n = connected().length;
    const languageName = (LANGUAGES.find(([code]) => code === lang()) || [])[1];
    return h`<aside class="sidebar plate" data-drag><div class="col gap8">${piece("brand", h`<div class="row">${symbol(34)}${wordmark()}</div>`)}<div class="row gap6 small soft"><span class="dot${n === 0 ? " off" : ""}"></span><span>${n === 1 ? t("n_connected_one") : t("n_connected", { n })}</span></div></div>${piece("nav", h`<nav class="col gap4">${SECTIONS.map(([id, ic]) => navButton(id, ic, t("sec_" + id)))}</nav>`)}${piece("sidebar-end", h`<div class="col gap8 bottom">${navButton("ajuda", "help", t("help"), " tall")}<button class="nav" data-act="section" data-v="geral">${icon("globe")}<span>${languageName}</span></button>${updateBar()}<button class="btn" data-act="open" data-v="parear">${icon("plus")}${t("add_device")}</button></div>`)}</aside>`;
}

function phoneElsewhere(peer) {
    const screen = obj(obj(S.settings.phone_screens)[peer.id]);
    return typeof screen.computer === "string" && screen.computer !== S.id;
}

function deviceRow(p) {
    const on = p.connected === true;
    let phone = "";
    if (p.kind === "phone") {
        phone =
            p.mirroring === true
                ? h`<button class="btn sm" data-act="phoneStop" data-v="${p.id}">${t("phone_stop")}</button>`
                : h`<button class="btn sm" data-act="phoneShow" data-v="${p.id}"${on && !phoneElsewhere(p) ? "" : " disabled"}>${icon("phone")}${t("phone_show_screen")}</button>`;
    }
    return h`<div class="dev-row">${devIcon(p)}<span class="col grow"><strong class="ellipsis">${p.name}</strong><span class="muted ellipsis">${peerSub(p)}</span></span>${phone}<button class="btn sm" data-act="sendTo" data-v="${p.id}"${on ? "" : " disabled"}>${icon("upload")}${t("send")}</button><button class="btn ghost round" data-act="forget" data-v="${p.id}" title="${t("forget")}" aria-label="${t("forget") + " " + (p.name ?? "")}">${icon("trash")}</button></div>`;
}

function sectionDevices() {
    const me = h`<div class="card row">${h`<span class="dev ${myClass()}">${icon(OS === "macos" ? "laptop" : "screen", 17, 2)}</span>`}<span class="col grow"><strong class="ellipsis">${S.name}</strong><span class="muted">${t("this_device") + " · " + systemName()}</span></span></div>`;
    const peers =
        S.peers.length > 0
            ? h`<div class="rows">${S.peers.map((p) => piece(p.id, deviceRow(p)))}</div>`
            : h`<div class="card col gap6"><strong>${t("no_devices")}</strong><p class="muted">${t("no_devices_sub")}</p></div>`;
    return sectionBody(
        t("sec_dispositivos"),
        t("devices_lead"),
        h`<div class="plate section">${me}${peers}<div><button class="btn primary" data-act="open" data-v="parear">${icon("plus")}${t("add_device")}</button></div></div>`,
    );
}

function sectionClipboard() {
    const clip = S.last_clip;
    const ready = isObj(clip)
        ? h`<div class="row"><span class="thumb">${icon(clipIcon(clip), 20, 1.8)}</span><span class="col grow"><strong class="ellipsis">${clipTitle(clip)}</strong><span class="muted ellipsis">${clipLine(clip)}</span></span>${text(clip.folder) ? h`<button class="btn sm" data-act="folder" data-v="${clip.folder}">${t("open_folder")}</button>` : ""}</div>`
        : h`<p class="muted">${t("nothing_yet")}</p>`;
    return sectionBody(
        t("sec_area"),
        t("clip_lead"),
        h`<div class="plate section">${switchRow("toggle", "clipboard", S.settings.clipboard === true, t("cp"), t("clip_switch_sub"))}</div><div class="plate section"><h2>${t("ready")}</h2>${ready}</div><div class="plate section"><h2>${t("what_goes")}</h2><p class="muted">${t("what_goes_body")}</p></div>`,
    );
}

function sectionInput() {
    const sh = S.settings.super_host === true;
    const desks = S.desks.length
        ? h`<div class="row wrap gap6">${S.desks.map(([d, n]) => h`<span class="badge quiet">${t("super_host_desk", { d, n })}</span>`)}</div>`
        : h`<p class="muted">${t("super_host_waiting")}</p>`;
    const hosted = S.super_hosts.length ? h`<p class="soft">${t("super_host_hosted_by", { d: S.super_hosts.join(", ") })}</p>` : "";
    const superHost = h`<div class="plate section">${switchRow("toggle", "super_host", sh, t("super_host"), t("super_host_sub"))}${sh ? h`<p class="soft">${t("super_host_on_note")}</p>${desks}` : ""}${hosted}</div>`;
    const switches = h`<div class="plate section">${switchRow("toggle", "input", S.settings.input === true, t("km"), t("input_switch_sub"), sh)}${switchRow("toggle", "translate_shortcuts", S.settings.translate_shortcuts !== false, t("shortcuts"), t(OS === "macos" ? "shortcuts_sub_mac" : "shortcuts_sub_pc"))}</div>`;
    const allowed = accessAllowed();
    const pending = accessPending();
    const state = pending ? t("extension_pending") : t(allowed ? "accessibility_ok" : "accessibility_missing");
    const permission =
        asksAccess()
            ? h`<div class="plate section"><div class="perm"><span class="step${allowed ? " done" : ""}">${allowed ? icon("check", 14, 2.4) : "!"}</span><span class="col grow"><strong>${t("accessibility")}</strong><span class="muted">${state}</span></span>${allowed || pending ? "" : h`<button class="btn primary sm" data-act="askAccess">${t("open_settings")}</button>`}</div></div>`
            : "";
    const comeBack = h`<div class="plate section"><h2>${t("come_back")}</h2><p class="muted">${t("come_back_body")}</p><div class="row"><span class="badge quiet keys">${comeBackKeys()}</span><span class="grow"></span>${text(S.controlling) ? h`<button class="btn sm" data-act="takeBack">${t("take_back")}</button>` : ""}</div></div>`;
    const mode = h`<div class="plate section"><h2>${t("how_mode")}</h2><p class="muted">${t("how_mode_body")}</p><div><button class="btn sm" data-act="section" data-v="telas">${icon("screen")}${t("arrange")}</button></div></div>`;
    return sectionBody(t("sec_teclado"), t("input_lead"), h`${superHost}${switches}${permission}${comeBack}${mode}`);
}

const volumePercent = () => {
    const v = Number(SOUND.volume ?? 1);
    return Math.round((Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1) * 100);
};

function soundStatus() {
    if (text(SOUND.tocando)) return t("sound_playing", { d: SOUND.tocando });
    if (text(SOUND.mandando)) return t("sound_sending", { d: SOUND.mandando });
    return t(SOUND.ligado === true ? "sound_waiting" : "sound_idle");
}

function sectionSound() {
    const on = SOUND.ligado === true;
    const mute = computers().some((p) => p.os === "macos")
        ? switchRow("soundToggle", "silenciar", SOUND.silenciar === true, t("sound_mute"), t("sound_mute_sub"), !on)
        : "";
    const pct = volumePercent();
    const lit = text(SOUND.tocando) || text(SOUND.mandando);
    const volume = h`<div class="row volume">${icon("sound")}<span>${t("sound_volume")}</span><input type="range" id="sound-volume" class="grow" min="0" max="100" step="1" value="${pct}" style="--fill: ${pct}%"><span id="sound-volume-n" class="tabular">${pct + "%"}</span></div>`;
    const status = h`<div class="row gap6"><span class="dot${lit ? "" : " off"}"></span><span class="soft">${soundStatus()}</span></div>`;
    const perm = OS === "macos" ? h`<div class="plate section"><h2>${t("sound_perm")}</h2><p class="muted">${t("sound_perm_body")}</p></div>` : "";
    return sectionBody(
        t("sec_som"),
        t("sound_lead"),
        h`<div class="plate section">${switchRow("soundToggle", "ligado", on, t("sound_listen"), t("sound_listen_sub"))}${mute}${volume}${status}</div>${perm}<div class="plate section"><h2>${t("sound_how")}</h2><p class="muted">${t("sound_how_body")}</p></div>`,
    );
}

function sectionFiles() {
    const targets = connected();
    const rows = targets.length
        ? h`<div class="rows">${targets.map((p) => piece(p.id, h`<button class="dev-row" data-act="sendTo" data-v="${p.id}">${devIcon(p)}<strong class="grow ellipsis">${p.name}</strong>${icon("upload")}</button>`))}</div>`
        : h`<p class="muted">${t("nobody_connected")}</p>`;
    return sectionBody(
        t("sec_arquivos"),
        t("files_lead"),
        h`<div class="plate section"><h2>${t("received_where")}</h2><div class="row">${icon("folder")}<span class="grow ellipsis selectable">${INFO.downloads}</span><button class="btn sm" data-act="folder">${t("open_folder")}</button></div></div><div class="plate section"><h2>${t("send_to")}</h2>${rows}</div><div class="plate section"><h2>${t("copy_files")}</h2><p class="muted">${t("copy_files_body")}</p></div>`,
    );
}

function sectionGeneral() {
    const chosen = S.settings.language;
    const options = [["", t("follow_system")], ...LANGUAGES].map(
        ([code, name]) => h`<option value="${code}"${(code === "" ? chosen == null || chosen === "" : code === chosen) ? " selected" : ""}>${name}</option>`,
    );
    const about = `Tessaloom ${INFO.version ?? ""} · ${S.name ?? ""} · ${String(S.id ?? "").slice(0, 8)}`;
    return sectionBody(
        t("sec_geral"),
        null,
        h`<div class="plate section">${switchRow("autostart", "", INFO.autostart === true, t(OS === "macos" ? "autostart_mac" : "autostart_pc"), t("autostart_sub"))}${switchRow("toggle", "paused", S.settings.paused === true, t("pause_all"), t("pause_all_sub"))}</div><div class="plate section"><div class="row"><span class="col grow"><strong>${t("language")}</strong><span class="muted">${t("language_sub")}</span></span><select id="language" class="select">${options}</select></div></div>${updatePlate()}<div class="plate section"><h2>${t("about")}</h2><p class="selectable">${about}</p><div class="row"><button class="btn sm" data-act="folder" data-v="${INFO.log ?? ""}">${t("open_log")}</button><button class="btn sm" data-act="quit">${t("quit")}</button></div></div>`,
    );
}

const SECTION_VIEWS = {
    telas: () => sectionScreens(),
    dispositivos: sectionDevices,
    area: sectionClipboard,
    teclado: sectionInput,
    som: sectionSound,
    arquivos: sectionFiles,
    geral: sectionGeneral,
    ajuda: () => sectionHelp(),
};

function renderMain() {
    const draw = has(SECTION_VIEWS, section) ? SECTION_VIEWS[section] : () => sectionBody("", null, "");
    return h`<div class="window main">${dragStrip()}${sidebar()}<main class="content">${draw()}</main></div>`;
}

function renderIdentify() {
    return h`<div class="window identify"><div class="tile">${CHOSEN.tile}</div></div>`;
}

// The arrangement editor (section "telas") is editor.js.
Object.assign(ACTIONS, EDITOR_ACTIONS);

// ---- Pairing and welcome ------------------------------------------------------------------

async function startPairing() {
    pair = { step: "starting" };
    qr = null;
    render();
    try {
        await invoke("parear_iniciar");
    } catch (e) {
        pair = { step: "failed", reason: errText(e) };
        render();
    }
}

// The shell's QR drawing is the one markup taken from outside; only an SVG is accepted. The
// shell answers an SVG document, whose XML declaration has no place inside the page.
function qrMarkup(answer) {
    const svg = typeof answer === "string" ? answer.replace(/^\s*<\?xml[^>]*\?>/, "") : "";
    return /^\s*<svg[\s>]/i.test(svg) ? svg : null;
}

async function onPairing(payload) {
    const step = obj(payload);
    if (typeof step.step !== "string") return;
    pair = step;
    if (step.step === "searching") {
        qrError = null;
        try {
            qr = qrMarkup(await invoke("codigo_qr", { porta: step.port }));
        } catch (e) {
            qr = null;
            qrError = errText(e);
        }
    }
    render();
    if (step.step === "done") refresh();
}

const EARLY_STEPS = ["idle", "starting", "searching"];

function pairTile() {
    if (qr && EARLY_STEPS.includes(pair.step)) {
        return h`<div class="col gap8"><div class="qr-tile">${new Markup(qr)}</div><p class="small muted tile-note">${t("qr_hint")}</p></div>`;
    }
    const tile = h`<div class="symbol-tile">${symbol(120, true)}</div>`;
    if (qrError === "sem_rede") return h`<div class="col gap8">${tile}<p class="small muted tile-note">${t("qr_no_network")}</p></div>`;
    return tile;
}

function pairColumn() {
    const name = pair.name ?? "";
    switch (pair.step) {
        case "found": {
            const code = String(pair.code ?? "");
            return h`<strong>${t("pair_compare")}</strong><div class="pair-code selectable">${code.slice(0, 3)} ${code.slice(3)}</div><p class="muted small">${t("pair_compare_sub")}</p><div class="card row">${icon("screen", 20)}<span class="col grow"><strong class="ellipsis">${t("pair_wants", { d: name })}</strong><span class="muted small">${t("pair_same_code")}</span></span></div><div class="row pair-buttons"><button class="btn" data-act="pairNo">${t("no")}</button><button class="btn primary" data-act="pairYes">${t("yes_connect")}</button></div>`;
        }
        case "waiting":
            return h`<div class="row gap8"><span class="spinner"></span><strong>${t("pair_waiting", { d: name })}</strong></div><p class="muted small">${t("pair_waiting_sub")}</p>`;
        case "done":
            return h`<div class="row gap8"><span class="step done">${icon("check", 14, 2.4)}</span><h2 class="pair-done">${t("pair_done", { d: name })}</h2></div><p class="muted small">${t("pair_done_sub")}</p><div class="row"><button class="btn primary" data-act="pairArrange">${t("arrange")}</button><button class="btn ghost" data-act="pairClose">${t("close")}</button></div>`;
        case "failed": {
            const reason = String(pair.reason ?? "");
            const timedOut = reason.includes("a tempo") || reason.includes("timed out");
            return h`<div class="alert" role="alert"><strong>${t("pair_failed")}</strong><span>${t(timedOut ? "pair_timeout" : "pair_failed_generic")}</span></div><div class="row"><button class="btn primary" data-act="pairAgain">${t("try_again")}</button><button class="btn ghost" data-act="pairClose">${t("close")}</button></div>`;
        }
        default:
            return h`<strong>${t("pair_how")}</strong><div class="row">${icon("phone", 18)}<span class="small">${t("pair_how_phone")}</span></div><div class="row">${icon("laptop", 18)}<span class="small">${t("pair_how_computer")}</span></div><div class="row gap8 pair-searching"><span class="spinner"></span><span class="small muted">${t("pair_searching")}</span></div>`;
    }
}

function renderPair() {
    const closeLabel = pair.step === "done" ? t("close") : t("cancel");
    return h`<div class="window small">${dragStrip()}${header(t("add_device"), t("pair_lead"))}<div class="row pair-row"><div class="pair-tile">${pairTile()}</div><div class="col gap8 grow pair-step" data-step="${pair.step}">${pairColumn()}</div></div><div class="row footer"><span class="small muted">${t("pair_network")}</span><button class="btn ghost" data-act="pairClose">${closeLabel}</button></div></div>`;
}

function renderWelcome() {
    const mac = OS === "macos";
    const asks = asksAccess();
    const allowed = accessAllowed();
    const pending = asks && accessPending();
    const missing = asks && !allowed && !pending;
    const counted = asks ? 2 : 1;
    const granted = 1 + (asks && allowed ? 1 : 0);
    const network = h`<div class="perm"><span class="step done">${icon("check", 14, 2.4)}</span><span class="col grow"><strong>${t("local_network")}</strong><span class="muted small">${t(mac ? "local_network_sub_mac" : "local_network_sub_pc")}</span></span></div>`;
    const accessSub = pending ? t("extension_pending") : extensionInstall === "ativa" ? t("extension_active_now") : t("welcome_access_sub");
    const accessEnd = allowed
        ? h`<strong class="small">${t("allowed")}</strong>`
        : pending
          ? h`<strong class="small">${t("extension_installed")}</strong>`
          : h`<button class="btn primary sm" data-act="askAccess">${t("open_settings")}</button>`;
    const access = asks
        ? h`<div class="perm${missing ? " focus" : ""}"><span class="step${allowed ? " done" : ""}">${allowed ? icon("check", 14, 2.4) : "2"}</span><span class="col grow"><strong>${t("accessibility")}</strong><span class="muted small">${accessSub}</span></span>${accessEnd}</div>`
        : "";
    const count = pending ? t("n_of_m_pending", { n: granted, m: counted }) : t("n_of_m", { n: granted, m: counted });
    const autostart = h`<button class="perm toggle-row" role="switch" aria-checked="${INFO.autostart === true ? "true" : "false"}" data-act="autostart"><span class="step">${icon("power", 14, 2)}</span><span class="col grow"><strong>${t(mac ? "autostart_mac" : "autostart_pc")}</strong><span class="muted small">${t("autostart_sub")}</span></span><span class="switch"></span></button>`;
    const without = missing ? h`<div class="row gap6 small muted">${icon("info", 14)}<span>${t("welcome_without_access")}</span></div>` : "";
    const footer = h`<div class="row footer welcome-footer"><span class="small muted grow">${count}</span>${missing ? h`<button class="btn" data-act="welcomeDone">${t("continue_without_mouse")}</button>` : ""}<button class="btn primary" data-act="welcomeDone"${missing ? " disabled" : ""}>${t("done")}</button></div>`;
    return h`<div class="window small welcome">${dragStrip()}<header class="row" data-drag>${symbol(44)}<span class="col"><h1>${t(mac ? "welcome_title_mac" : "welcome_title_pc")}</h1><span class="small muted">${t(mac ? "welcome_sub_mac" : "welcome_sub_pc")}</span></span></header><div class="col gap8">${network}${access}${autostart}</div>${without}<span class="grow"></span>${footer}</div>`;
}

Object.assign(ACTIONS, {
    pairYes: () => invoke("parear_responder", { sim: true }),
    pairNo: () => invoke("parear_responder", { sim: false }),
    pairClose: async () => {
        await invoke("parear_cancelar");
        pair = { step: "idle" };
        render();
        await TL.win.hide();
    },
    pairAgain: () => startPairing(),
    pairArrange: async () => {
        await invoke("abrir", { janela: "main", secao: "telas" });
        await TL.win.hide();
    },
    welcomeDone: async () => {
        await setSetting({ welcomed: true });
        const next = S.peers.length === 0 ? "parear" : "main";
        await invoke("abrir", { janela: next, secao: null });
        await TL.win.hide();
    },
});

// ---- Help and the support form (section "ajuda") ------------------------------------------

const HELP_KINDS = ["bug", "incident", "question", "other"];
const EMAIL_KEY = "tessaloom.email";
const HELP_ERRORS = { invalid_email: "help_err_email", offline: "help_err_offline", rate_limited: "help_err_limit", validation_error: "help_err_invalid" };

function savedEmail() {
    try {
        return localStorage.getItem(EMAIL_KEY) || "";
    } catch {
        return "";
    }
}

const emailOk = (email) => /^[^\s@]+@[^\s@]+\.[^\s@.]+$/.test(email);

function helpError(err) {
    const message = errText(err);
    const colon = message.indexOf(":");
    const code = colon < 0 ? message : message.slice(0, colon);
    return has(HELP_ERRORS, code) ? HELP_ERRORS[code] : "help_err_generic";
}

const supportLink = () => h`<button class="btn ghost sm" data-act="link" data-v="${"mailto:" + SUPPORT_EMAIL}">${t("help_mail", { m: SUPPORT_EMAIL })}</button>`;

function helpDone() {
    const done = obj(help.done);
    const n = done.numero;
    const title =
        n === null || n === undefined ? t("help_done_nonum") : done.confirmacao === true ? t("help_done", { n }) : t("help_done_noack", { n, e: help.email.trim() });
    return h`<div class="plate section"><div class="row"><span class="step done">${icon("check", 14, 2.4)}</span><strong class="selectable grow" role="status">${title}</strong></div><p class="muted">${t("help_done_sub")}</p></div><div class="row footer"><span></span><button class="btn primary" data-act="helpAgain">${t("help_another")}</button></div>`;
}

function helpForm() {
    const off = help.sending ? " disabled" : "";
    const alert = help.error
        ? h`<div class="alert" role="alert"><span>${t(help.error)}</span>${help.error === "help_err_email" || help.error === "help_err_message" ? "" : h`<div>${supportLink()}</div>`}</div>`
        : "";
    const kinds = HELP_KINDS.map((k) => h`<option value="${k}"${help.kind === k ? " selected" : ""}>${t("help_kind_" + k)}</option>`);
    const fields = h`<div class="plate section"><div class="row"><label for="help-kind" class="grow">${t("help_kind")}</label><select id="help-kind" class="select"${off}>${kinds}</select></div><label for="help-email">${t("help_email")}</label><input id="help-email" class="text" type="email" autocomplete="email" spellcheck="false" maxlength="254" placeholder="${t("help_email_ph")}" value="${help.email}"${off}><label for="help-message">${t("help_message")}</label><textarea id="help-message" class="text" rows="6" maxlength="8000" placeholder="${t("help_message_ph")}"${off}>${help.message}</textarea></div>`;
    const log = h`<div class="plate section">${switchRow("helpLog", "", help.log, t("help_log"), t("help_log_sub"), help.sending)}</div>`;
    const footer = h`<div class="row footer"><span class="small muted selectable grow">${t("help_or_mail", { m: SUPPORT_EMAIL })}</span><button class="btn" data-act="helpCancel"${off}>${t("cancel")}</button><button class="btn primary" data-act="helpSend"${off}>${t(help.sending ? "help_sending" : "help_send")}</button></div>`;
    return h`${alert}${fields}${log}<p class="small muted">${t("help_always")}</p>${footer}`;
}

const sectionHelp = () => sectionBody(t("help_title"), t("help_lead"), help.done ? helpDone() : helpForm());

function focusField(id) {
    document.getElementById(id)?.focus();
}

async function sendHelp() {
    const email = help.email.trim();
    const message = help.message.trim();
    if (!emailOk(email)) {
        help.error = "help_err_email";
        render();
        return focusField("help-email");
    }
    if (message === "") {
        help.error = "help_err_message";
        render();
        return focusField("help-message");
    }
    help.sending = true;
    help.error = null;
    render();
    try {
        const pedido = { tipo: help.kind, email, mensagem: message, idioma: lang(), registro: help.log };
        const result = await invoke("enviar_suporte", { pedido });
        try {
            localStorage.setItem(EMAIL_KEY, email);
        } catch {
            // the address is simply not remembered
        }
        help.done = { numero: null, confirmacao: false, ...obj(result) };
        help.message = "";
    } catch (e) {
        help.error = helpError(e);
    }
    help.sending = false;
    render();
}

function clearHelp() {
    Object.assign(help, { message: "", log: false, done: null, error: null });
}

Object.assign(ACTIONS, {
    helpLog: () => {
        help.log = !help.log;
        render();
    },
    helpSend: () => sendHelp(),
    helpCancel: () => {
        clearHelp();
        section = helpBack === "ajuda" ? "telas" : helpBack;
        if (section === "telas") resetDraft();
        render();
    },
    helpAgain: () => {
        clearHelp();
        render();
    },
});

// ---- Render and refresh -------------------------------------------------------------------

const VIEWS = { painel: () => renderPanel(), parear: () => renderPair(), "boas-vindas": () => renderWelcome() };

function keptScrolls(root) {
    const kept = new Map();
    root.querySelectorAll("[data-keep-scroll]").forEach((el) => kept.set(el.dataset.keepScroll, el.scrollTop));
    return kept;
}

function render() {
    if (pressing) {
        renderHeld = true;
        return;
    }
    renderHeld = false;
    const root = document.getElementById("app");
    if (VIEW === "identificar") {
        drawInto(root, renderIdentify());
        return;
    }
    if (S === null) return;
    // Setting the language restyles the whole page even to the same value.
    if (document.documentElement.lang !== lang()) document.documentElement.lang = lang();
    const kept = keptScrolls(root);
    const drawn = drawInto(root, (has(VIEWS, VIEW) ? VIEWS[VIEW] : renderMain)());
    // Scrolling lays the page out at once: only a container drawn anew is scrolled back.
    root.querySelectorAll("[data-keep-scroll]").forEach((el) => {
        const top = kept.get(el.dataset.keepScroll);
        if (top > 0 && el.scrollTop !== top) el.scrollTop = top;
    });
    if (VIEW === "main" && section === "telas") {
        layoutStage();
        drawScreenLists();
    }
    // The panel's height follows its content; the main window is grown again after the user shrank it.
    if (VIEW !== "painel") requestAnimationFrame(fitWindow);
    else if (drawn) requestAnimationFrame(fitPanel);
}

// The main window grows when its content overflows and never shrinks, so a size the user gave
// it stays; a small window (pairing, welcome) takes the height of its content, shorter or
// taller, whenever that differs by more than 2 pixels.
function fitWindow() {
    const small = document.querySelector(".window.small");
    if (small) {
        const wanted = naturalHeight(small);
        if (Math.abs(wanted - window.innerHeight) > 2) quietly(() => invoke("ajustar_janela", { altura: wanted }));
        return;
    }
    const el = document.querySelector(".content > .scroll") || document.querySelector(".window");
    if (!el) return;
    const missing = el.scrollHeight - el.clientHeight;
    if (missing > 2) quietly(() => invoke("ajustar_janela", { altura: Math.ceil(window.innerHeight + missing + 12) }));
}

// The element's height when it takes no more than its content needs.
function naturalHeight(el) {
    const kept = el.style.height;
    el.style.height = "auto";
    const height = Math.ceil(el.getBoundingClientRect().height);
    el.style.height = kept;
    return height;
}

async function refresh() {
    let status, info;
    try {
        status = await invoke("estado");
        info = await invoke("info");
    } catch (e) {
        console.error(e);
        return;
    }
    const cleanDraft = draft === null || !dirty();
    S = normStatus(status);
    if (VIEW === "main" && section === "telas" && cleanDraft) resetDraft();
    INFO = { accessibility: true, extensao_gnome: false, autostart: false, downloads: "", version: "", ...obj(info) };
    // Once the program sees the permission itself, a later switch-off shows again.
    if (INFO.accessibility === true) extensionInstall = null;
    try {
        const sound = { ...obj(await invoke("som")) };
        if (volumeDragging || volumeTimer !== null) sound.volume = SOUND.volume;
        SOUND = sound;
    } catch {
        // the previous sound state stays
    }
    document.documentElement.classList.toggle("no-vibrancy", INFO.vibrancy === false);
    if (volumeDragging || dragging) return;
    if (VIEW === "main" && section === "ajuda" && document.querySelector("#app .window")) return;
    render();
}

function scheduleRefresh() {
    clearTimeout(refreshing);
    refreshing = setTimeout(() => {
        refreshing = null;
        refresh();
    }, 150);
}

// ---- Listeners ----------------------------------------------------------------------------

function onCoreEvent(payload) {
    const event = obj(payload);
    if (event.kind === "controlAway" && testing !== null) {
        clearTimeout(testing);
        testing = null;
        toast(t("test_ok", { d: event.to }));
    }
    if (event.kind === "fileReceived" && VIEW === "painel") toast(t("file_arrived", { d: event.from }));
    if (event.kind !== "log") scheduleRefresh();
}

function onSectionEvent(name) {
    if (VIEW !== "main" || typeof name !== "string" || name === "") return;
    showSection(name, false);
}

function onOpened() {
    chooser = false;
    refresh();
    if (VIEW === "parear" && ["idle", "done", "failed"].includes(pair.step)) startPairing();
}

function dragZoneAt(target) {
    return target instanceof Element && target.closest("[data-drag], .drag-strip") && !target.closest(INTERACTIVE);
}

document.addEventListener("click", (e) => {
    const el = e.target instanceof Element ? e.target.closest("[data-act]") : null;
    if (!el || el.disabled || !has(ACTIONS, el.dataset.act)) return;
    ACTIONS[el.dataset.act](el);
});

// On the window and capturing, so a press begins and ends before the page's own handlers run.
window.addEventListener(
    "pointerdown",
    (e) => {
        const button = e.target instanceof Element ? e.target.closest("[data-act]") : null;
        if (e.button === 0 && button && !button.disabled) pressing = true;
    },
    true,
);

function endPress() {
    if (!pressing) return;
    pressing = false;
    // The click follows the release in the same task: draw what was held once it is handled.
    if (renderHeld) setTimeout(() => renderHeld && render());
}

for (const type of ["pointerup", "pointercancel"]) window.addEventListener(type, endPress, true);
window.addEventListener("blur", endPress);

document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.detail > 1 || !dragZoneAt(e.target)) return;
    e.preventDefault();
    quietly(() => TL.win.startDragging());
});

document.addEventListener("dblclick", (e) => {
    if (VIEW === "main" && dragZoneAt(e.target)) quietly(() => TL.win.toggleMaximize());
});

document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && VIEW === "painel") quietly(() => TL.win.hide());
});

document.addEventListener("change", (e) => {
    forgetDrawn(document.getElementById("app"));
    if (e.target.id === "language") setSetting({ language: e.target.value || null });
    if (e.target.id === "help-kind") {
        help.kind = e.target.value;
        render();
        document.getElementById("help-kind")?.focus();
    }
    if (e.target.dataset.phoneScreen !== undefined) {
        const [computer, n] = splitTarget(e.target.value);
        setPhoneScreen(e.target.dataset.phoneScreen, computer, n);
    }
});

// A phone chip is moved by its own pointer handling; the web view's drag and drop would cancel it.
document.addEventListener("dragstart", (e) => {
    if (dragging || (e.target instanceof Element && e.target.closest(".phone-chip"))) e.preventDefault();
});

document.addEventListener("pointerdown", (e) => {
    if (e.target.id === "sound-volume") volumeDragging = true;
    const chip = e.target instanceof Element ? e.target.closest(".phone-chip[data-phone]") : null;
    if (chip && e.button === 0) dragPhoneChip(chip, e);
    const group = e.target instanceof Element ? e.target.closest("#stage .group[data-peer]") : null;
    if (group) dragGroup(group, e);
});

document.addEventListener("pointerup", () => {
    if (!volumeDragging) return;
    volumeDragging = false;
    setTimeout(refresh, 200);
});

document.addEventListener("input", (e) => {
    forgetDrawn(document.getElementById("app"));
    if (e.target.id === "help-email") help.email = e.target.value;
    if (e.target.id === "help-message") help.message = e.target.value;
    if (e.target.id !== "sound-volume") return;
    const p = Number(e.target.value);
    e.target.style.setProperty("--fill", p + "%");
    const label = document.getElementById("sound-volume-n");
    if (label) label.textContent = p + "%";
    SOUND.volume = p / 100;
    clearTimeout(volumeTimer);
    volumeTimer = setTimeout(() => {
        volumeTimer = null;
        saveSound({ volume: p / 100 });
    }, 60);
});

window.addEventListener("error", (e) => report(`erro na interface (${VIEW}): ${e.message} em ${e.filename}:${e.lineno}`));
window.addEventListener("unhandledrejection", (e) => report(`erro na interface (${VIEW}): ${errText(e.reason)}`));

// ---- Start --------------------------------------------------------------------------------

async function boot() {
    document.documentElement.classList.add("os-" + OS, CHOSEN.cls);
    document.body.classList.add(CHOSEN.cls);
    if (VIEW === "identificar") {
        render();
        return;
    }
    listen("kiv", onCoreEvent);
    listen("secao", onSectionEvent);
    listen("abriu", onOpened);
    if (VIEW === "parear") listen("pareamento", onPairing);
    help = { kind: "bug", email: savedEmail(), message: "", log: false, sending: false, done: null, error: null };
    await refresh();
    // The first render may measure with a fallback font: fit again once the page's own is in.
    document.fonts?.ready.then(() => {
        if (VIEW === "painel") fitPanel();
        else requestAnimationFrame(fitWindow);
    });
    // An `abriu` that came while the page was loading may have started it already.
    if (VIEW === "parear" && pair.step === "idle") startPairing();
    setInterval(refresh, VIEW === "boas-vindas" ? 1500 : 4000);
}

boot();
