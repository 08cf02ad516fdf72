// The arrangement editor of the main window (section "telas"): the stage where the user places
// the paired computers' screens beside this one's, the crossing mode and the test of an edge. It
// draws from and changes the page's state in app.js, which loads after it and adds its actions.
// Geometry works in this machine's screen points; the stage maps it to pixels with one scale.
"use strict";

const MODES = ["push", "touch", "ctrl"];
const DEFAULT_EDGES = ["right", "left", "bottom", "top"];
const STAGE_PAD = 56;
const LEGEND_BAND = 30;
const DRAG_THRESHOLD = 4;
const TEST_MS = 30000;

const storedMode = () => (typeof S.settings.mode === "string" && S.settings.mode !== "" ? S.settings.mode : "push");
const storedCorners = () => (typeof S.settings.corners === "boolean" ? S.settings.corners : true);
const finite = (v) => v !== null && v !== undefined && v !== "" && Number.isFinite(Number(v));

function resetDraft() {
    if (S === null) return;
    draft = { placement: JSON.parse(JSON.stringify(obj(S.settings.placement))), mode: storedMode(), corners: storedCorners() };
    if (!selected) selected = "me";
}

function dirty() {
    if (!draft || !S) return false;
    return JSON.stringify(draft.placement) !== JSON.stringify(obj(S.settings.placement)) || draft.mode !== storedMode() || draft.corners !== storedCorners();
}

// Peer rectangles are outside data: missing or broken sizes count as 1 so no NaN reaches the stage.
function rect(m) {
    const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
    return { x: n(m.x), y: n(m.y), w: Math.max(1, n(m.w)), h: Math.max(1, n(m.h)) };
}

function bbox(rects) {
    const left = Math.min(...rects.map((r) => r.x));
    const top = Math.min(...rects.map((r) => r.y));
    const right = Math.max(...rects.map((r) => r.x + r.w));
    const bottom = Math.max(...rects.map((r) => r.y + r.h));
    return { x: left, y: top, w: right - left, h: bottom - top };
}

function placeGroup(me, size, placement, gap) {
    if (finite(placement.x) && finite(placement.y)) return { x: me.x + Number(placement.x) * me.w, y: me.y + Number(placement.y) * me.h };
    const off = finite(placement.offset) ? Number(placement.offset) : 0.5;
    if (placement.edge === "left") return { x: me.x - size.w - gap, y: me.y + off * (me.h - size.h) };
    if (placement.edge === "right") return { x: me.x + me.w + gap, y: me.y + off * (me.h - size.h) };
    if (placement.edge === "top") return { x: me.x + off * (me.w - size.w), y: me.y - size.h - gap };
    return { x: me.x + off * (me.w - size.w), y: me.y + me.h + gap };
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));

function snap(me, size, pos) {
    const dx = (pos.x + size.w / 2 - (me.x + me.w / 2)) / (me.w + size.w);
    const dy = (pos.y + size.h / 2 - (me.y + me.h / 2)) / (me.h + size.h);
    if (Math.abs(dx) >= Math.abs(dy)) {
        const span = me.h - size.h;
        return { edge: dx > 0 ? "right" : "left", offset: span === 0 ? 0.5 : clamp01((pos.y - me.y) / span) };
    }
    const span = me.w - size.w;
    return { edge: dy > 0 ? "bottom" : "top", offset: span === 0 ? 0.5 : clamp01((pos.x - me.x) / span) };
}

function pushOut(box, other) {
    const overlapX = Math.min(box.x + box.w, other.x + other.w) - Math.max(box.x, other.x);
    const overlapY = Math.min(box.y + box.h, other.y + other.h) - Math.max(box.y, other.y);
    if (overlapX <= 0 || overlapY <= 0) return box;
    if (overlapX < overlapY) {
        const right = box.x + box.w / 2 > other.x + other.w / 2;
        return { ...box, x: right ? other.x + other.w : other.x - box.w };
    }
    const below = box.y + box.h / 2 > other.y + other.h / 2;
    return { ...box, y: below ? other.y + other.h : other.y - box.h };
}

function peerMonitors(peer) {
    const mons = list(peer.monitors).filter(isObj);
    if (mons.length > 0) return mons.map(rect);
    return [peer.os === "macos" ? { x: 0, y: 0, w: 1512, h: 982 } : { x: 0, y: 0, w: 1920, h: 1080 }];
}

// The crossing bar of a placed group ({x, y, w, h} at its position, and its edge), in pixels.
function passBar(me, group, ox, oy, px) {
    const minLen = Math.min(me.w, me.h) * 0.15;
    const stretch = (lo, hi, start, size) => {
        let a = Math.max(lo, start);
        let b = Math.min(hi, start + size);
        if (b - a < minLen) {
            const centre = Math.min(Math.max(start + size / 2, lo + minLen / 2), hi - minLen / 2);
            a = centre - minLen / 2;
            b = centre + minLen / 2;
        }
        return [a, b];
    };
    let box;
    if (group.edge === "left" || group.edge === "right") {
        const [y0, y1] = stretch(me.y, me.y + me.h, group.y, group.h);
        const x = group.edge === "left" ? me.x : me.x + me.w;
        box = { left: ox + x * px - 4, top: oy + y0 * px + 4, width: 8, height: Math.max(10, (y1 - y0) * px - 8) };
    } else {
        const [x0, x1] = stretch(me.x, me.x + me.w, group.x, group.w);
        const y = group.edge === "top" ? me.y : me.y + me.h;
        box = { left: ox + x0 * px + 4, top: oy + y * px - 4, width: Math.max(10, (x1 - x0) * px - 8), height: 8 };
    }
    return h`<div class="bar" style="left: ${box.left}px; top: ${box.top}px; width: ${box.width}px; height: ${box.height}px"></div>`;
}

const numberAt = (numbers, i) => (finite(numbers[i]) && Number(numbers[i]) !== 0 ? Number(numbers[i]) : null);

// A missing or zero number falls back to the monitor's place from left to right.
function monitorNumbers(mons, numbers) {
    const order = mons.map((_, i) => i).sort((a, b) => mons[a].x - mons[b].x || mons[a].y - mons[b].y);
    return mons.map((_, i) => numberAt(numbers, i) ?? order.indexOf(i) + 1);
}

function localMonitors() {
    return S.monitors.length > 0 ? S.monitors.map(rect) : [{ x: 0, y: 0, w: 1920, h: 1080 }];
}

// The stage's groups and mapping for a stage of W × H pixels.
function stageModel(W, H) {
    const mons = localMonitors();
    const me = bbox(mons);
    const gap = Math.max(me.w, me.h) * 0.012;
    const groups = computers().map((peer, i) => {
        const pm = peerMonitors(peer);
        const box = bbox(pm);
        const stored = obj(draft.placement)[peer.id];
        const placement = isObj(stored) ? stored : { edge: DEFAULT_EDGES[i % 4], offset: 0.5 };
        const at = placeGroup(me, box, placement, gap);
        const real = list(peer.monitors).length > 0;
        return { peer, mons: pm, box, placement, unplaced: !isObj(stored), at, numbers: monitorNumbers(pm, real ? list(peer.monitor_numbers) : []) };
    });
    const world = bbox([me, ...groups.map((g) => ({ ...g.at, w: g.box.w, h: g.box.h }))]);
    const alone = groups.length === 0;
    const fit = Math.min((W - 2 * STAGE_PAD) / world.w, (H - 2 * STAGE_PAD - LEGEND_BAND) / world.h);
    const scale = Math.max(0, alone ? fit * 0.45 : fit);
    const ox = (W - world.w * scale) / 2 - world.x * scale;
    const oy = (H - LEGEND_BAND - world.h * scale) / 2 - world.y * scale + (alone ? -50 : 6);
    return { me, mons, numbers: monitorNumbers(mons, S.monitor_numbers), groups, scale, ox, oy, alone, phonesAt: phonesByScreen() };
}

const screenKey = (computer, n) => `${computer}|${n}`;

// The phones shown on each monitor, by screenKey: looked up once per stage, not once per tile.
function phonesByScreen() {
    const byScreen = new Map();
    for (const phone of phones()) {
        const choice = phoneScreen(phone);
        if (!choice) continue;
        const key = screenKey(choice.computer, Number(choice.monitor));
        byScreen.set(key, [...(byScreen.get(key) ?? []), phone]);
    }
    return byScreen;
}

function groupHtml(model, g) {
    const { scale: v, ox, oy, phonesAt } = model;
    const mine = g.peer === null;
    const id = mine ? "me" : g.peer.id;
    const name = mine ? S.name || thisDevice() : g.peer.name || "";
    const cls = mine ? myClass() : devClass(g.peer) === "mac" ? "mac" : "pc";
    const faint = !mine && (g.peer.connected !== true || list(g.peer.monitors).length === 0);
    const base = bbox(g.mons);
    const X = ox + g.at.x * v;
    const Y = oy + g.at.y * v;
    const badge = mine ? "" : g.unplaced ? t("drag_me") : g.peer.connected !== true ? t("offline_short") : "";
    const tiles = g.mons.map((m, i) => {
        const n = g.numbers[i];
        const height = m.h * v - 4;
        const font = Math.max(16, Math.min(42, 0.42 * height));
        const onTile = phonesAt.get(screenKey(mine ? S.id : id, n)) ?? [];
        const phoneRow = onTile.length > 0 && height > 34 ? h`<span class="phones">${onTile.map((p) => h`<span title="${p.name}"></span>`)}</span>` : "";
        const tag = mine && i === 0 && height > 60 ? h`<span class="tag ellipsis">${thisDevice()}</span>` : "";
        return h`<button class="mon${faint ? " off" : ""}${selected === id ? " selected" : ""}" style="left: ${5 + (m.x - base.x) * v + 2}px; top: ${27 + (m.y - base.y) * v + 2}px; width: ${m.w * v - 4}px; height: ${height}px; font-size: ${font}px; background: var(--${cls})" data-act="select" data-v="${id}" data-computer="${mine ? S.id : id}" data-n="${n}" aria-label="${name + " " + n}">${String(n)}${tag}${phoneRow}</button>`;
    });
    return h`<div class="group" data-group="${id}"${mine ? "" : h` data-peer="${id}"`} title="${name}" style="left: ${X - 5}px; top: ${Y - 27}px; width: ${g.box.w * v + 10}px; height: ${g.box.h * v + 32}px"><div class="group-label"><span class="swatch" style="background: var(--${cls})"></span><span class="ellipsis">${name}</span>${badge ? h`<span class="badge quiet">${badge}</span>` : ""}</div>${tiles}</div>`;
}

// The stage as last laid out; a drag works on it.
let stageNow = null;

function stageMarkup(model) {
    const { me, scale: v, ox, oy } = model;
    const mine = groupHtml(model, { peer: null, mons: model.mons, box: me, at: me, numbers: model.numbers });
    const others = model.groups.map((g) => {
        const bar = g.unplaced ? "" : passBar(me, { ...g.at, w: g.box.w, h: g.box.h, edge: g.placement.edge }, ox, oy, v);
        return h`${piece(g.peer.id, groupHtml(model, g))}${bar}`;
    });
    const legend = h`<div class="legend"><span class="row gap6"><span class="pass"></span>${t("legend_pass")}</span><span class="row gap6"><span class="same"></span>${t("legend_same")}</span></div>`;
    const empty = model.alone
        ? h`<div class="card col gap6 stage-empty" style="top: ${oy + (me.y + me.h) * v + 20}px"><strong>${t("no_computers_title")}</strong><span class="muted">${t("no_computers_sub")}</span><div><button class="btn primary sm" data-act="open" data-v="parear">${icon("plus")}${t("add_device")}</button></div></div>`
        : "";
    return h`${mine}${others}${legend}${empty}`;
}

function layoutStage() {
    const stage = document.getElementById("stage");
    if (!stage || !draft || S === null) return;
    const { w, h } = stageSize(stage);
    stageNow = stageModel(w, h);
    drawInto(stage, stageMarkup(stageNow));
}

// The stage's size as last laid out. Read from the page after a refresh changed the section,
// it would lay the page out at once and then again for the stage in the same frame; an
// observer keeps it instead and draws the stage again when the size changes (the window or the
// section around it).
const stageSizes = new WeakMap();
const stageWatch = new ResizeObserver((entries) => {
    for (const { target } of entries) {
        const known = stageSizes.get(target);
        const size = { w: target.clientWidth, h: target.clientHeight };
        stageSizes.set(target, size);
        if (known && (known.w !== size.w || known.h !== size.h) && !dragging && target.isConnected) layoutStage();
    }
});

function stageSize(stage) {
    if (!stageSizes.has(stage)) {
        stageSizes.set(stage, { w: stage.clientWidth, h: stage.clientHeight });
        stageWatch.observe(stage);
    }
    return stageSizes.get(stage);
}

function dropGroup(id, me, groups, scale, dx, dy) {
    const g = groups.find((x) => x.peer.id === id);
    if (!g || !draft) return;
    const boxAt = (x) => ({ ...x.at, w: x.box.w, h: x.box.h });
    let box = { x: g.at.x + dx / scale, y: g.at.y + dy / scale, w: g.box.w, h: g.box.h };
    box = pushOut(box, me);
    for (const other of groups) if (other !== g) box = pushOut(box, boxAt(other));
    box = pushOut(box, me);
    const side = snap(me, box, box);
    draft.placement[id] = { edge: side.edge, offset: side.offset, x: (box.x - me.x) / me.w, y: (box.y - me.y) / me.h };
    selected = id;
}

function dragGroup(element, e) {
    if (e.button !== 0 || stageNow === null) return;
    const { me, groups, scale } = stageNow;
    const start = { x: e.clientX, y: e.clientY };
    let moved = false;
    let dx = 0;
    let dy = 0;
    dragging = true;
    const move = (ev) => {
        dx = ev.clientX - start.x;
        dy = ev.clientY - start.y;
        if (!moved && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
        if (!moved) quietly(() => element.setPointerCapture(e.pointerId));
        moved = true;
        element.classList.add("dragging");
        element.style.transform = `translate(${dx}px, ${dy}px)`;
    };
    const up = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
        window.removeEventListener("pointercancel", up);
        quietly(() => element.releasePointerCapture(e.pointerId));
        dragging = false;
        if (!moved) return;
        // The markup has no trace of the drag; a drop back where the group was draws nothing.
        element.classList.remove("dragging");
        element.style.transform = "";
        dropGroup(element.dataset.peer, me, groups, scale, dx, dy);
        // Refreshes held back during the press draw now; a plain click selects through its tile.
        render();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
}

function screenTargets() {
    const targets = [];
    const add = (computer, mons, numbers, label) =>
        mons.forEach((_, i) => targets.push({ computer, n: numberAt(numbers, i) ?? i + 1, label }));
    add(S.id, S.monitors, S.monitor_numbers, thisDevice());
    computers()
        .filter((p) => p.connected === true && list(p.monitors).length > 0)
        .forEach((p) => add(p.id, list(p.monitors), list(p.monitor_numbers), p.name || ""));
    return targets;
}

function phoneScreen(phone) {
    const choice = obj(obj(S.settings.phone_screens)[phone.id]);
    return choice.monitor !== null && choice.monitor !== undefined && typeof choice.computer === "string" && choice.computer !== "" ? choice : null;
}

function computerName(id) {
    if (id === S.id) return thisDevice();
    const peer = S.peers.find((p) => p.id === id);
    return peer ? peer.name || "" : "?";
}

// Identifiers from other computers may hold "|": only the last one separates the number.
function splitTarget(value) {
    const at = value.lastIndexOf("|");
    if (value === "" || at < 0) return ["", null];
    return [value.slice(0, at), value.slice(at + 1)];
}

// The options of every phone's list: "none", then each monitor as [value, label].
function screenOptions() {
    const options = screenTargets().map((x) => [screenKey(x.computer, x.n), t("phone_screen_opt", { n: x.n, d: x.label })]);
    return [["", t("phone_screen_none")], ...options];
}

// The options of a phone's list and the one chosen: a stored choice that names no monitor
// there now is listed too, so it is neither lost nor shown as another.
function phoneScreenList(phone, shared) {
    const choice = phoneScreen(phone);
    const chosen = choice ? screenKey(choice.computer, choice.monitor) : "";
    if (!choice || shared.some(([value]) => value === chosen)) return { options: shared, chosen };
    const label = t("phone_screen_opt", { n: choice.monitor, d: computerName(choice.computer) });
    return { options: [...shared, [chosen, label]], chosen };
}

// Every phone's list holds the monitors of every computer: drawn apart from the strips and
// changed option by option, so a computer that comes or goes neither parses nor rebuilds each
// list (option elements are costly to make).
const drawnScreenList = new WeakMap();

function drawScreenLists() {
    const shared = screenOptions();
    const keyOf = (options) => options.flat().join("\0");
    const sharedKey = keyOf(shared);
    for (const select of document.querySelectorAll("select[data-phone-screen]")) {
        const phone = phones().find((p) => p.id === select.dataset.phoneScreen);
        if (!phone) continue;
        const { options, chosen } = phoneScreenList(phone, shared);
        const key = options === shared ? sharedKey : keyOf(options);
        const drawn = drawnScreenList.get(select);
        if (drawn && drawn.key === key && drawn.chosen === chosen && drawn.generation === drawGeneration) continue;
        if (!drawn || drawn.key !== key) syncOptions(select, options);
        select.value = chosen;
        drawnScreenList.set(select, { key, chosen, generation: drawGeneration });
    }
}

// Makes the select's options the given [value, label] pairs, keeping those already in place.
function syncOptions(select, wanted) {
    const values = new Set(wanted.map(([value]) => value));
    let i = 0;
    for (const [value, label] of wanted) {
        while (i < select.options.length && !values.has(select.options[i].value)) select.options[i].remove();
        const live = select.options[i];
        if (live && live.value === value) {
            if (live.text !== label) relabel(live, label);
        } else {
            select.insertBefore(new Option(label, value), live ?? null);
        }
        i++;
    }
    while (select.options.length > wanted.length) select.options[wanted.length].remove();
}

// The option's own text changes in place: a new text node is styled anew.
function relabel(option, label) {
    const only = option.firstChild;
    if (only && only.nodeType === Node.TEXT_NODE && only.nextSibling === null) only.data = label;
    else option.text = label;
}

function phoneStripHtml(phone) {
    const choice = phoneScreen(phone);
    const elsewhere = choice !== null && choice.computer !== S.id;
    const on = phone.connected === true;
    let status = "";
    if (phone.mirroring === true) status = h`<span class="small strong phone-now">${t("phone_showing")}</span>`;
    else if (elsewhere) status = h`<span class="small muted ellipsis">${t("phone_elsewhere", { d: computerName(choice.computer) })}</span>`;
    else if (!on) status = h`<span class="small muted">${t("offline_short")}</span>`;
    const button =
        phone.mirroring === true
            ? h`<button class="btn sm" data-act="phoneStop" data-v="${phone.id}">${t("phone_stop")}</button>`
            : h`<button class="btn sm" data-act="phoneShow" data-v="${phone.id}"${on && !elsewhere ? "" : " disabled"}>${t("phone_show_now")}</button>`;
    return h`<div class="phone-strip plate"><span class="phone-chip row gap6" data-phone="${phone.id}" title="${t("phone_drag_hint")}">${devIcon(phone)}<strong class="ellipsis">${phone.name}</strong></span><span class="muted small">${t("phone_screen_in")}</span><span class="select-box"><select class="select sm" data-phone-screen="${phone.id}" data-drawn-apart aria-label="${t("phone_screen_in")}"></select></span>${status}<span class="grow"></span>${button}</div>`;
}

async function setPhoneScreen(phoneId, computer, n) {
    const screens = { ...obj(S.settings.phone_screens) };
    const monitor = n === null || n === undefined || n === "" ? null : Number(n);
    screens[phoneId] = { computer: computer || "", monitor, at: 0 };
    const stored = await setSetting({ phone_screens: screens });
    const phone = S.peers.find((p) => p.id === phoneId);
    if (monitor !== null && phone && stored) toast(t("phone_screen_set", { d: phone.name, n: monitor }));
}

async function showPhone(id) {
    try {
        await invoke("celular_pedir", { id });
        toast(t("phone_asked"));
    } catch {
        toast(t("phone_ask_failed"));
    }
}

function dragPhoneChip(chip, e) {
    e.preventDefault();
    dragging = true;
    const ghost = chip.cloneNode(true);
    ghost.classList.add("floating");
    ghost.style.pointerEvents = "none";
    document.body.appendChild(ghost);
    const clear = () => document.querySelectorAll(".mon.target").forEach((m) => m.classList.remove("target"));
    const tileAt = (x, y) => {
        ghost.style.visibility = "hidden";
        const hit = document.elementFromPoint(x, y);
        ghost.style.visibility = "";
        const tile = hit ? hit.closest(".mon[data-computer]") : null;
        return tile;
    };
    const move = (ev) => {
        ghost.style.left = ev.clientX - 20 + "px";
        ghost.style.top = ev.clientY - 18 + "px";
        clear();
        const tile = tileAt(ev.clientX, ev.clientY);
        if (tile) tile.classList.add("target");
    };
    const up = (ev) => {
        document.removeEventListener("pointermove", move);
        document.removeEventListener("pointerup", up);
        document.removeEventListener("pointercancel", up);
        ghost.remove();
        const tile = ev.type === "pointerup" ? tileAt(ev.clientX, ev.clientY) : null;
        clear();
        dragging = false;
        if (tile) setPhoneScreen(chip.dataset.phone, tile.dataset.computer, tile.dataset.n);
        else render();
    };
    move(e);
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", up);
    document.addEventListener("pointercancel", up);
}

function screensPanel() {
    const comps = computers();
    const sel = comps.find((p) => p.id === selected) || null;
    const screensOf = (n) => (n === 1 ? t("n_screens_one") : t("n_screens", { n }));
    let sub;
    if (sel && list(sel.monitors).length > 0) {
        const place = obj(draft.placement[sel.id]);
        sub = screensOf(list(sel.monitors).length) + " · " + (["left", "right", "top", "bottom"].includes(place.edge) ? sideLabel(place.edge) : t("no_place"));
    } else if (sel) {
        sub = t(sel.connected === true ? "not_controllable" : "peer_offline");
    } else {
        const first = S.monitors[0];
        sub = screensOf(S.monitors.length) + (first ? ` · ${rect(first).w} × ${rect(first).h} · ${t("main_screen")}` : "");
    }
    const target = sel || comps.find((p) => isObj(draft.placement[p.id])) || comps[0];
    const modes = target
        ? h`<h2>${t("how_passes", { d: target.name })}</h2><div class="col gap6" role="radiogroup">${MODES.map((m) => h`<button class="choice" role="radio" aria-checked="${draft.mode === m ? "true" : "false"}" data-act="mode" data-v="${m}"><span class="col"><strong>${t("mode_" + m)}</strong><span class="muted small">${t("mode_" + m + "_sub")}</span></span></button>`)}</div>`
        : h`<p class="muted">${t("no_computers_yet")}</p>`;
    return h`<aside class="aside plate"><div class="col"><strong class="ellipsis">${sel ? sel.name : thisDevice()}</strong><span class="muted small">${sub}</span></div>${modes}<span class="grow"></span>${switchRow("corners", "", draft.corners, t("corners"), t("corners_sub"))}</aside>`;
}

function sectionScreens() {
    if (!draft) resetDraft();
    const canTest = computers().some((p) => p.connected === true && list(p.monitors).length > 0);
    const changed = dirty();
    const hint = testing !== null ? h`<span class="small test-hint grow">${t("test_hint")}</span>` : h`<span class="small muted grow">${t("applies_all")}</span>`;
    const footer = h`<div class="row footer"><button class="btn sm" data-act="identify">${t("identify")}</button><button class="btn sm" data-act="test"${canTest ? "" : " disabled"}>${t("test")}</button>${hint}<button class="btn sm" data-act="undo"${changed ? "" : " disabled"}>${t("undo")}</button><button class="btn primary sm" data-act="apply"${changed ? "" : " disabled"}>${t("apply")}</button></div>`;
    return sectionBody(
        t("arrange_title"),
        t("arrange_lead"),
        h`<div class="row arrange-row"><div id="stage" class="stage" data-drawn-apart></div>${screensPanel()}</div>${phones().map((p) => piece(p.id, phoneStripHtml(p)))}${footer}`,
    );
}

function startTest() {
    clearTimeout(testing);
    testing = setTimeout(() => {
        testing = null;
        render();
        toast(t("test_timeout"));
    }, TEST_MS);
    render();
}

function identifyScreens() {
    const telas = S.monitors.map((m, i) => ({ ...rect(m), n: numberAt(S.monitor_numbers, i) ?? i + 1 }));
    return invoke("identificar", { telas });
}

async function applyDraft() {
    const stored = await setSetting({ placement: draft.placement, mode: draft.mode, corners: draft.corners });
    resetDraft();
    if (stored) toast(t("applied"));
    render();
}

const EDITOR_ACTIONS = {
    select: (el) => {
        selected = el.dataset.v;
        render();
    },
    mode: (el) => {
        if (!MODES.includes(el.dataset.v)) return;
        draft.mode = el.dataset.v;
        render();
    },
    corners: () => {
        draft.corners = !draft.corners;
        render();
    },
    undo: () => {
        resetDraft();
        render();
    },
    apply: () => applyDraft(),
    identify: () => identifyScreens(),
    test: () => startTest(),
};
