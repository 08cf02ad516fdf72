// Stand-in page until the real pages exist (every page address falls back to it): shows the
// address asked for and the window label.
"use strict";
const app = document.getElementById("app");
const label = decodeURIComponent(location.hash.slice(1)) || "main";
app.textContent = `Tessaloom · ${location.pathname.slice(1)} · ${label}`;
document.title = `Tessaloom · ${label}`;
