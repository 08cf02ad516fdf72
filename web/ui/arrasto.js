// The chip that follows files dragged in from another computer. The shell puts the number of
// items and the first item's encoded name in the address fragment: "3|report%20final.pdf".
"use strict";

// A malformed escape shows the raw text instead of stopping the page.
function decoded(piece) {
    try {
        return decodeURIComponent(piece);
    } catch {
        return piece;
    }
}

function showChip(fragment) {
    const pieces = fragment.split("|");
    const n = Number(pieces[0]) || 1;
    document.getElementById("name").textContent = pieces.length > 1 ? decoded(pieces[1]) : "";
    const count = document.getElementById("count");
    count.textContent = n > 1 ? "+" + (n - 1) : "";
    count.hidden = !(n > 1);
}

showChip(location.hash.replace(/^#/, ""));
