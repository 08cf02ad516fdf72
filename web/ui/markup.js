// The markup engine of the pages: views written as escaped markup with `h`, and drawn into the
// page by changing only what differs from what is there.
"use strict";

// ---- Markup -------------------------------------------------------------------------------
// Every value interpolated into `h` is escaped unless it is markup built by `h` itself (views,
// icons, the symbol), so no outside text can become an element, attribute or handler.

// A piece is one element's markup that a refresh parses again only when it changed (a row of a
// long list), found again by its key when rows come, go or move: its place in the text holds a
// <tl-piece> and its key and markup ride in `pieces`, in the order of those places.
class Markup {
    constructor(text, pieces = []) {
        this.text = text;
        this.pieces = pieces;
    }
    toString() {
        return this.text;
    }
}

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// Most values (numbers, names, texts) hold nothing to escape and are returned as they are.
function esc(value) {
    const raw = String(value ?? "");
    return /[&<>"']/.test(raw) ? raw.replace(/[&<>"']/g, (c) => ESCAPES[c]) : raw;
}

// Appends the pieces of what it writes to `pieces`.
function markupOf(value, pieces) {
    if (value instanceof Markup) {
        for (const p of value.pieces) pieces.push(p);
        return value.text;
    }
    if (Array.isArray(value)) return value.map((v) => markupOf(v, pieces)).join("");
    if (value === false) return "";
    return esc(value);
}

function h(strings, ...values) {
    let out = strings[0];
    const pieces = [];
    for (let i = 0; i < values.length; i++) out += markupOf(values[i], pieces) + strings[i + 1];
    return new Markup(out, pieces);
}

// `markup` is one element with no pieces of its own; `key` names what it shows (a peer's id).
// Blocks of icons beside a text that changes often (a count) are pieces too: SVG is the costliest
// markup to parse, and a refresh then parses only the block whose text changed.
function piece(key, markup) {
    return new Markup("<tl-piece></tl-piece>", [{ key, markup: markup.text }]);
}

// ---- Drawing -------------------------------------------------------------------------------
// A container's markup is put into the page by changing only what differs from what is there:
// unchanged elements keep their layout, scroll position, focus and pointer capture, so a refresh
// that changes nothing costs no style or layout work and one that changes a peer redraws that
// peer. An element marked data-drawn-apart keeps its children and state, which its own code
// draws.

const drawnMarkup = new WeakMap();
// The markup each element drawn from a piece came from, and the drawing generation it holds for.
const drawnPiece = new WeakMap();
let drawGeneration = 0;

// The elements drawn for a container's pieces, in its markup's order, and their generation.
const drawnElements = new WeakMap();
// While a container is drawn: the element each of its pieces ends up as.
let placed = null;

// Returns whether anything was drawn.
function drawInto(container, view) {
    const markup = view instanceof Markup ? view : h`${view}`;
    const drawn = drawnMarkup.get(container);
    if (sameMarkup(drawn, markup)) return false;
    if (!redrawPieces(container, drawn, markup)) drawAll(container, markup);
    drawnMarkup.set(container, markup);
    return true;
}

function drawAll(container, markup) {
    const template = document.createElement("template");
    template.innerHTML = markup.text;
    const places = template.content.querySelectorAll("tl-piece");
    places.forEach((place, i) => (place.piece = markup.pieces[i]));
    placed = new Map();
    // Into an empty container every piece is new: all are parsed in one go.
    if (container.firstChild === null) placePieces(places);
    morphChildren(container, template.content);
    const elements = markup.pieces.map((p) => placed.get(p));
    placed = null;
    if (elements.every(Boolean)) drawnElements.set(container, { elements, generation: drawGeneration });
    else drawnElements.delete(container);
}

// When only pieces changed (a peer's row), the view's markup is not parsed or walked again:
// each changed piece is drawn over the element it was drawn as. Returns false when the whole
// view has to be drawn: its markup outside the pieces changed, pieces came, went or moved, or
// the page holds what the user typed.
function redrawPieces(container, drawn, markup) {
    const known = drawnElements.get(container);
    if (drawn === undefined || known === undefined || known.generation !== drawGeneration || drawn.text !== markup.text) return false;
    const { elements } = known;
    if (elements.length !== markup.pieces.length || !markup.pieces.every((p, i) => p.key === drawn.pieces[i].key)) return false;
    if (!elements.every((el) => container.contains(el))) return false;
    markup.pieces.forEach((p, i) => {
        if (p.markup !== drawn.pieces[i].markup) elements[i] = redrawPiece(elements[i], p);
    });
    return true;
}

function redrawPiece(live, piece) {
    const element = drawPieceAt(live.parentNode, live, live, piece);
    if (element !== live) live.remove();
    return element;
}

// Compared piece by piece: a refresh makes no copy of the whole view's text to compare.
function sameMarkup(drawn, markup) {
    if (drawn === undefined || drawn.text !== markup.text || drawn.pieces.length !== markup.pieces.length) return false;
    return drawn.pieces.every((p, i) => p.key === markup.pieces[i].key && p.markup === markup.pieces[i].markup);
}

// Form controls hold what the user typed or chose outside the markup: the next render compares
// the page itself again.
function forgetDrawn(container) {
    drawnMarkup.delete(container);
    drawGeneration++;
}

const sameKind = (a, b) =>
    a.nodeName === b.nodeName &&
    (a.nodeType !== Node.ELEMENT_NODE || (a.id === b.id && a.getAttribute("data-keep-scroll") === b.getAttribute("data-keep-scroll")));

function morphChildren(live, fresh) {
    let old = live.firstChild;
    let node = fresh.firstChild;
    while (node) {
        const next = node.nextSibling;
        if (node.nodeName === "TL-PIECE") {
            old = morphPiece(live, old, node.piece);
        } else if (old && sameKind(old, node)) {
            morphNode(old, node);
            old = old.nextSibling;
        } else {
            live.insertBefore(node, old);
            if (node.nodeType === Node.ELEMENT_NODE) placePieces(node.querySelectorAll("tl-piece"));
        }
        node = next;
    }
    while (old) {
        const next = old.nextSibling;
        old.remove();
        old = next;
    }
}

// Draws a piece in place of `old`, moving the element drawn for its key there if there is one,
// and returns the node after it; an unchanged piece is not parsed at all.
function morphPiece(live, old, piece) {
    const { key, markup } = piece;
    const same = drawnPieceWithKey(old, key);
    if (same && same !== old) live.insertBefore(same, old);
    if (same) old = same;
    const drawn = old ? drawnPiece.get(old) : undefined;
    if (!drawn || drawn.markup !== markup || drawn.generation !== drawGeneration) old = drawPieceAt(live, old, same, piece);
    placed?.set(piece, old);
    return old.nextSibling;
}

function drawPieceAt(live, old, same, { key, markup }) {
    const element = parsePiece(markup);
    // Another row stays for its own piece further on.
    if (old && (same || !drawnPiece.has(old)) && sameKind(old, element)) {
        morphNode(old, element);
    } else {
        live.insertBefore(element, old);
        old = element;
    }
    drawnPiece.set(old, { key, markup, generation: drawGeneration });
    return old;
}

// The first of `from` and its next siblings drawn for the piece `key`.
function drawnPieceWithKey(from, key) {
    for (let node = from; node; node = node.nextSibling) if (drawnPiece.get(node)?.key === key) return node;
    return null;
}

// Puts their pieces in the places of placeholders inside new markup, parsed together: each
// parse costs far more than its length.
function placePieces(places) {
    if (places.length === 0) return;
    const template = document.createElement("template");
    template.innerHTML = Array.from(places, (place) => place.piece.markup).join("");
    const elements = [...template.content.children];
    places.forEach((place, i) => {
        place.replaceWith(elements[i]);
        drawnPiece.set(elements[i], { ...place.piece, generation: drawGeneration });
        placed?.set(place.piece, elements[i]);
    });
}

function parsePiece(markup) {
    const template = document.createElement("template");
    template.innerHTML = markup;
    return template.content.firstElementChild;
}

// What the user typed or chose lives in properties that no comparison of markup sees.
const FORM_CONTROLS = "select, input, textarea";

function morphNode(live, fresh) {
    drawnPiece.delete(live);
    if (live.nodeType !== Node.ELEMENT_NODE) {
        if (live.nodeValue !== fresh.nodeValue) live.nodeValue = fresh.nodeValue;
        return;
    }
    if (live.isEqualNode(fresh) && !live.matches(FORM_CONTROLS) && live.querySelector(FORM_CONTROLS) === null) return;
    morphAttributes(live, fresh);
    if (fresh.hasAttribute("data-drawn-apart")) return;
    morphChildren(live, fresh);
    if (live instanceof HTMLSelectElement && live.selectedIndex !== fresh.selectedIndex) live.selectedIndex = fresh.selectedIndex;
    if (live instanceof HTMLInputElement || live instanceof HTMLTextAreaElement) {
        if (live.value !== fresh.value) live.value = fresh.value;
        if (live.checked !== fresh.checked) live.checked = fresh.checked;
    }
}

function morphAttributes(live, fresh) {
    const wanted = fresh.attributes;
    for (let i = 0; i < wanted.length; i++) {
        const { name, value } = wanted[i];
        if (live.getAttribute(name) !== value) live.setAttribute(name, value);
    }
    if (live.attributes.length === wanted.length) return;
    for (const { name } of [...live.attributes]) if (!fresh.hasAttribute(name)) live.removeAttribute(name);
}
