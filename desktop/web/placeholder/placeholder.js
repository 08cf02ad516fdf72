// Stand-in page until the real pages exist: shows which page and window label it serves.
"use strict";
const app = document.getElementById("app");
const label = decodeURIComponent(location.hash.slice(1)) || "main";
app.textContent = `Tessaloom · ${app.dataset.page} · ${label}`;
document.title = `Tessaloom · ${label}`;
