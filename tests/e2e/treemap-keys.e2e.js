// End to end: entering a directory by double-click while its first click expands it, and the
// treemap driven by the keyboard alone (Tab, arrows, Enter, Space, Backspace, the menu keys,
// Delete), after a real scan of a fixture tree.
import { mkdtemp, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { chooseDirectory, startServe } from "./serve.js";
import { buildTree } from "./sparse-tree.js";

const MiB = 1024 * 1024;

// "share" is a chain: a click on it expands it and drills down to 3.2.2, whose children then
// lie where "share" was under the pointer.
const TREE = {
  share: {
    fpcsrc: {
      "3.2.2": {
        rtl: { "a.bin": 300 * MiB, "b.bin": 200 * MiB },
        packages: { "c.bin": 250 * MiB, "d.bin": 120 * MiB },
      },
    },
    doc: { "manual.pdf": 20 * MiB },
  },
  lib: { "libbig.so": 600 * MiB, "libsmall.so": 90 * MiB },
  bin: { tool1: 400 * MiB, tool2: 150 * MiB },
  "throwaway.iso": 260 * MiB,
};

test.describe("the treemap by double-click and by keyboard", () => {
  test.use({ viewport: { width: 1280, height: 800 } });

  /** @type {string} */
  let root;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;

  test.beforeAll(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "vastmere-tmkeys-"));
    await buildTree(root, TREE);
    serve = await startServe();
  });

  test.afterAll(async () => {
    await serve?.stop();
    if (root) await rm(root, { recursive: true, force: true });
  });

  /**
   * Scans the fixture and collapses the automatic expansion.
   * @param {import("@playwright/test").Page} page
   */
  async function scanned(page) {
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await page.locator("#scan-btn").click();
    await expect(page.locator("#status")).toHaveText(/^扫描完成/);
    await page.keyboard.press("Escape");
    await expect(page.locator(".cell.expanded:not(.gone)")).toHaveCount(0);
    await page.waitForTimeout(500); // the cells settle
  }

  /** @param {import("@playwright/test").Page} page */
  const crumbs = (page) =>
    page.locator("#bar .crumb, #bar .crumb-head").evaluateAll((els) => els.map((e) => e.textContent ?? ""));

  /** @param {string} rel */
  const at = (rel) => path.join(root, rel);

  test("a double-click enters the directory under its first click, however the click changed the map", async ({
    page,
  }, testInfo) => {
    await scanned(page);
    const share = page.locator(`.cell[data-path="${at("share")}"]`);
    const deep = page.locator(`.cell[data-path="${at("share/fpcsrc/3.2.2")}"]`);

    /** @type {[string, (x: number, y: number) => Promise<void>][]} */
    const ways = [
      ["a quick double-click", (x, y) => page.mouse.dblclick(x, y)],
      [
        "a slow double-click while the cells glide",
        async (x, y) => {
          await page.mouse.click(x, y);
          await page.waitForTimeout(250);
          await page.mouse.click(x, y, { clickCount: 2 });
        },
      ],
      [
        // Some hosts count a click on another element as a new first click.
        "two clicks counted apart",
        async (x, y) => {
          await page.mouse.click(x, y);
          await page.waitForTimeout(120);
          await page.mouse.click(x, y);
        },
      ],
    ];
    for (const [name, dblclick] of ways) {
      await test.step(name, async () => {
        const box = /** @type {{ x: number, y: number, width: number, height: number }} */ (
          await share.boundingBox()
        );
        const x = box.x + box.width / 2;
        const y = box.y + box.height / 2;
        await dblclick(x, y);
        await expect(page.locator("#bar .crumb-head")).toHaveText(/^share = /);
        expect(await crumbs(page)).toEqual([
          "⬅ 返回",
          path.basename(root),
          expect.stringMatching(/^share = /),
        ]);
        await expect(page.locator("#root-input")).toHaveValue(at("share").slice(1));
        await expect(deep).toHaveCount(0);
        if (name === "two clicks counted apart") {
          await page.screenshot({ path: testInfo.outputPath("entered-share.png") });
        }
        // Back, with the expansion as it was before the first click.
        await page.keyboard.press("Backspace");
        await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp(`^${path.basename(root)} = `));
        await expect(share).not.toHaveClass(/\bexpanded\b/);
        await page.waitForTimeout(400);
      });
    }

    await test.step("two clicks far enough apart in time still toggle twice", async () => {
      await share.click();
      await expect(share).toHaveClass(/\bexpanded\b/);
      await page.waitForTimeout(700);
      await share.click({ position: { x: 30, y: 8 } });
      await expect(share).not.toHaveClass(/\bexpanded\b/);
      await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp(`^${path.basename(root)} = `));
    });
  });

  test("Tab reaches the map; arrows, Enter, Space, Backspace, the menu keys and Delete act on the selection", async ({
    page,
  }, testInfo) => {
    await scanned(page);
    const selected = () => page.locator(".cell.sel:not(.gone)");
    const selectedPath = () => selected().getAttribute("data-path");
    /** @returns {Promise<{ x: number, y: number, w: number, h: number }>} */
    const selectedBox = () =>
      selected().evaluate((e) => {
        const r = e.getBoundingClientRect();
        return { x: r.x, y: r.y, w: r.width, h: r.height };
      });

    await test.step("Tab reaches the map, which selects its first cell", async () => {
      await page.locator("#expand-depth").focus();
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press("Tab");
        if (await page.evaluate(() => /** @type {any} */ (globalThis).document.activeElement?.id === "map"))
          break;
      }
      await expect(page.locator("#map")).toBeFocused();
      // The largest child, in the top-left corner.
      expect(await selectedPath()).toBe(at("share"));
      await expect(selected()).toHaveCSS("outline-style", "solid");
      await expect(page.locator("#tip")).toBeVisible();
      await expect(page.locator("#tip .tip-path")).toHaveText(at("share"));
    });

    await test.step("arrows move to the neighbouring cell in their direction", async () => {
      const from = await selectedBox();
      await page.keyboard.press("ArrowRight");
      const right = await selectedBox();
      expect(await selectedPath()).not.toBe(at("share"));
      expect(right.x).toBeGreaterThanOrEqual(from.x + from.w - 1);
      await page.keyboard.press("ArrowLeft");
      expect(await selectedPath()).toBe(at("share"));
      // At the left edge there is nothing further left: the selection stays.
      await page.keyboard.press("ArrowLeft");
      expect(await selectedPath()).toBe(at("share"));
      await page.screenshot({ path: testInfo.outputPath("keyboard-selection.png") });
    });

    await test.step("Space expands; Down then goes into the expanded directory", async () => {
      await page.keyboard.press(" ");
      const share = page.locator(`.cell[data-path="${at("share")}"]`);
      await expect(share).toHaveClass(/\bexpanded\b/);
      await page.waitForTimeout(450);
      await page.keyboard.press("ArrowDown");
      expect(await selectedPath()).toMatch(new RegExp(`^${at("share")}/`));
      await page.keyboard.press(" ");
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      expect(await selectedPath()).toBe(at("share"));
      await page.keyboard.press(" ");
      await expect(share).not.toHaveClass(/\bexpanded\b/);
    });

    await test.step("Enter enters, Backspace comes back to the directory left", async () => {
      await page.keyboard.press("Enter");
      await expect(page.locator("#bar .crumb-head")).toHaveText(/^share = /);
      await expect(page.locator("#map")).toBeFocused();
      await page.keyboard.press("ArrowDown"); // a first key selects the first cell
      expect(await selectedPath()).toMatch(new RegExp(`^${at("share")}/`));
      await page.keyboard.press("Backspace");
      await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp(`^${path.basename(root)} = `));
      await expect(selected()).toHaveAttribute("data-path", at("share"));
    });

    await test.step("the context-menu key and Shift+F10 open the menu for the selection", async () => {
      for (const key of ["ContextMenu", "Shift+F10"]) {
        await page.keyboard.press(key);
        await expect(page.locator("#ctx")).toBeVisible();
        await expect(page.locator("#ctx .ctx-head")).toHaveText(at("share"));
        await page.keyboard.press("Escape");
        await expect(page.locator("#ctx")).toBeHidden();
      }
    });

    await test.step("Delete asks to move the selection to the trash, as the menu does", async () => {
      const iso = at("throwaway.iso");
      // Walk right and down until the file is selected.
      for (const key of ["ArrowRight", "ArrowDown", "ArrowRight", "ArrowDown", "ArrowRight", "ArrowDown"]) {
        if ((await selectedPath()) === iso) break;
        await page.keyboard.press(key);
      }
      expect(await selectedPath()).toBe(iso);
      /** @type {string[]} */
      const asked = [];
      page.once("dialog", (d) => {
        asked.push(d.message());
        void d.dismiss();
      });
      await page.keyboard.press("Delete");
      await expect.poll(() => asked.length).toBe(1);
      expect(asked[0]).toMatch(/^移入回收站？\n/);
      expect(asked[0]).toContain(`\n${iso}`);
      await expect(page.locator("#ctx")).toBeHidden();
      // Refused: the file is still there, and still drawn.
      await stat(iso);
      await expect(page.locator(`.cell[data-path="${iso}"]`)).toBeVisible();

      page.once("dialog", (d) => void d.accept());
      await page.keyboard.press("Delete");
      await expect(page.locator("#status")).toHaveText(`已移入回收站：${iso}`);
      await expect(stat(iso)).rejects.toThrow();
      await expect(page.locator(`.cell[data-path="${iso}"]:not(.gone)`)).toHaveCount(0);
    });
  });
});
