// The drag chip page over a table of address fragments.
import assert from "node:assert/strict";
import { test } from "node:test";
import { shoot, useBrowser } from "./harness.mjs";

const env = useBrowser();
const LONG = "relatorio-trimestral-com-um-nome-muito-comprido-demais.pdf";

test("the chip over fragments", async () => {
    const rows = [
        // fragment, name shown, badge (null: hidden)
        ["3|foto.png", "foto.png", "+2"],
        ["1|foto.png", "foto.png", null],
        ["|foto.png", "foto.png", null],
        ["0|foto.png", "foto.png", null],
        ["x|foto.png", "foto.png", null],
        ["2|caf%C3%A9%20%7C%20fim%3Cb%3E.txt", "café | fim<b>.txt", "+1"],
        ["2|100%25%20%E0%A4%A", "100%25%20%E0%A4%A", "+1"],
        ["4", "", "+3"],
        ["", "", null],
        ["2|" + LONG, LONG, "+1"],
    ];
    const page = await env.context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await page.setViewportSize({ width: 240, height: 56 });
    for (const [fragment, name, badge] of rows) {
        await page.goto(env.base + "arrasto.html#" + fragment);
        await page.reload();
        const seen = await page.evaluate(() => {
            const count = document.getElementById("count");
            const nameEl = document.getElementById("name");
            return {
                name: nameEl.textContent,
                badge: count.hidden || getComputedStyle(count).display === "none" ? null : count.textContent,
                markup: document.querySelectorAll("#chip *:not(svg, path, span)").length,
                width: document.getElementById("chip").getBoundingClientRect().width,
                cut: nameEl.scrollWidth > nameEl.clientWidth && getComputedStyle(nameEl).textOverflow === "ellipsis",
            };
        });
        assert.deepEqual([seen.name, seen.badge, seen.markup], [name, badge, 0], fragment);
        assert.ok(seen.width <= 220, `${fragment}: ${seen.width}`);
        if (name === LONG) {
            assert.ok(seen.cut, "a long name ends in an ellipsis");
            await shoot(page, "arrasto");
        }
    }
    assert.deepEqual(errors, []);
    await page.close();
});
