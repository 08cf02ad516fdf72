// Style rules where a fault would hide: the font under the content policy, the disabled primary
// button, reduced motion, low windows and the solid look without the window glass.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fixture, openPage, settle, useBrowser } from "./harness.mjs";

const env = useBrowser();

test("the brand font loads under the content policy", async () => {
    const page = await openPage(env, "main");
    const loaded = await page.evaluate(async () => {
        await document.fonts.load('600 22px "Outfit"');
        return document.fonts.check('600 22px "Outfit"') && [...document.fonts].some((f) => f.family.includes("Outfit") && f.status === "loaded");
    });
    assert.equal(loaded, true);
    assert.deepEqual(page.errors.map(String), []);
    await page.close();
});

test("look rules", async () => {
    const page = await openPage(env, "main", { query: "?secao=dispositivos" });
    const disabledPrimary = await page.evaluate(() => {
        const b = document.querySelector(".btn.primary");
        b.disabled = true;
        return getComputedStyle(b).backgroundColor;
    });
    assert.notEqual(disabledPrimary, "rgb(255, 197, 49)");
    const solid = await page.evaluate(() => [
        document.documentElement.classList.contains("no-vibrancy"),
        getComputedStyle(document.querySelector(".window")).backgroundColor,
        getComputedStyle(document.body).backgroundColor,
    ]);
    assert.deepEqual(solid, [true, "rgb(21, 23, 28)", "rgb(21, 23, 28)"]);
    const lead = () => page.evaluate(() => getComputedStyle(document.querySelector(".lead")).display);
    assert.equal(await lead(), "block");
    await page.setViewportSize({ width: 1160, height: 640 });
    assert.equal(await lead(), "none");
    await page.close();

    const glass = await openPage(env, "main", { info: { ...fixture("info-nada"), vibrancy: true } });
    assert.equal(await glass.evaluate(() => document.documentElement.classList.contains("no-vibrancy")), false);
    await glass.close();
});

test("reduced motion makes switches change at once", async () => {
    const page = await openPage(env, "main", { query: "?secao=area" });
    const duration = () => page.evaluate(() => getComputedStyle(document.querySelector(".switch")).transitionDuration);
    assert.equal(await duration(), "0.15s");
    await page.emulateMedia({ reducedMotion: "reduce" });
    await settle(page);
    assert.equal(await duration(), "0s");
    await page.close();
});
