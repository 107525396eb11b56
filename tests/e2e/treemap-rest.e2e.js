// End to end: a directory's files that the scan does not itemise, drawn as one cell beside its
// large files, and the size basis that the areas follow, after a real scan of a fixture tree.
import { mkdir, mkdtemp, open, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { chooseDirectory, startServe } from "./serve.js";

const MiB = 1024 * 1024;

/**
 * A file of a logical size, of which the first `data` bytes are written (allocated).
 * @param {string} p
 * @param {number} size
 * @param {number} [data]
 */
async function sparseFile(p, size, data = 0) {
  const fh = await open(p, "w");
  if (data) await fh.write(Buffer.alloc(data, 7), 0, data, 0);
  await fh.truncate(size);
  await fh.close();
}

test.describe("the treemap's rest of unitemised files and its size basis", () => {
  test.use({ viewport: { width: 1280, height: 800 } });

  /** @type {string} */
  let root;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;

  test.beforeAll(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "vastmere-tmrest-"));
    // 52 MB: one large file, which the scan sends, and twelve small ones, which it only counts.
    await mkdir(path.join(root, "mixed"));
    await sparseFile(path.join(root, "mixed", "big.iso"), 40 * MiB);
    for (let i = 1; i <= 12; i++) {
      await sparseFile(path.join(root, "mixed", `small-${String(i).padStart(2, "0")}.dat`), MiB);
    }
    await mkdir(path.join(root, "more"));
    await sparseFile(path.join(root, "more", "large.bin"), 30 * MiB);
    for (let i = 1; i <= 8; i++) await sparseFile(path.join(root, "more", `piece-${i}.dat`), MiB);
    // A sparse disk image long on paper and small on disk, beside ordinary data.
    await mkdir(path.join(root, "vm"));
    await sparseFile(path.join(root, "vm", "disk.img"), 200 * MiB, 4 * MiB);
    await sparseFile(path.join(root, "vm", "data.bin"), 12 * MiB, 12 * MiB);
    serve = await startServe();
  });

  test.afterAll(async () => {
    await serve?.stop();
    if (root) await rm(root, { recursive: true, force: true });
  });

  /**
   * Opens the page, records what it asks hooks.listFiles for, and scans the fixture.
   * @param {import("@playwright/test").Page} page
   * @param {boolean} [collapse] undo the automatic expansion
   */
  async function scanned(page, collapse = true) {
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await page.evaluate(async () => {
      const { hooks } = await import("/state.js");
      const w = /** @type {any} */ (globalThis);
      w.listed = [];
      const own = hooks.listFiles;
      hooks.listFiles = (p) => {
        w.listed.push(p);
        own(p);
      };
    });
    await chooseDirectory(page, root);
    await page.locator("#scan-btn").click();
    await expect(page.locator("#status")).toHaveText(/^扫描完成/);
    if (collapse) await page.keyboard.press("Escape");
    await page.waitForTimeout(500);
  }

  /** @param {import("@playwright/test").Page} page */
  const listed = (page) =>
    page.evaluate(() => /** @type {string[]} */ (/** @type {any} */ (globalThis).listed));

  /**
   * Drawn area of an element, 0 when it is not drawn.
   * @param {import("@playwright/test").Locator} loc
   */
  async function area(loc) {
    if (!(await loc.count())) return 0;
    const b = await loc.boundingBox();
    return b ? b.width * b.height : 0;
  }

  test("unitemised files take their share as one cell, which lists them and offers nothing else", async ({
    page,
  }, testInfo) => {
    await scanned(page, false);
    const mixed = path.join(root, "mixed");
    const rest = page.locator(`.cell.rest[data-rest-of="${mixed}"]:not(.gone)`);

    await test.step("an expanded directory shows its rest beside its large file, by their sizes", async () => {
      await expect(page.locator(`.cell[data-path="${mixed}"]`)).toHaveClass(/\bexpanded\b/);
      await expect(rest).toHaveAccessibleName("其他文件  12.0 MB");
      await page.waitForTimeout(500);
      const big = await area(page.locator(`.cell[data-path="${path.join(mixed, "big.iso")}"]`));
      const other = await area(rest);
      expect(other / (big + other)).toBeGreaterThan(0.2);
      expect(other / (big + other)).toBeLessThan(0.26);
      await page.screenshot({ path: testInfo.outputPath("rest-cell.png") });
    });

    await test.step("its tooltip gives its size, allocated size and share", async () => {
      await rest.hover();
      const tip = page.locator("#tip");
      await expect(tip).toBeVisible();
      await expect(tip.locator(".tip-path")).toHaveText("其他文件（未逐个列出的小文件）");
      await expect(tip.locator(".tip-dir")).toHaveText(mixed);
      // Sparse small files: 12 MB long, a directory's own block allocated.
      await expect(tip).toContainText(/12\.0 MB · 占用 \d+ KB · 占上级 23%/);
      await page.screenshot({ path: testInfo.outputPath("rest-tooltip.png") });
    });

    await test.step("neither the mouse nor the keys treat it as the directory; Enter lists its files", async () => {
      const before = (await listed(page)).length;
      await rest.click({ button: "right" });
      await expect(page.locator("#ctx")).toBeHidden();
      await rest.click();
      await page.locator("#map").focus();
      await expect(page.locator(".cell.sel")).toHaveAttribute("data-rest-of", mixed);
      /** @type {string[]} */
      const dialogs = [];
      page.on("dialog", (d) => {
        dialogs.push(d.message());
        void d.dismiss();
      });
      await page.keyboard.press("Delete");
      await page.keyboard.press("ContextMenu");
      await page.waitForTimeout(300);
      expect(dialogs).toEqual([]);
      await expect(page.locator("#ctx")).toBeHidden();
      expect((await listed(page)).length).toBe(before);
      await page.keyboard.press("Enter");
      expect((await listed(page)).at(-1)).toBe(mixed);
      await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp(`^${path.basename(root)} = `));
      // The host lists the directory: its files take the rest's place.
      await expect(page.locator(`.cell[data-path="${path.join(mixed, "small-07.dat")}"]`)).toBeVisible();
      await expect(rest).toHaveCount(0);
      await page.waitForTimeout(500);
      await page.screenshot({ path: testInfo.outputPath("rest-listed.png") });
    });

    await test.step("a double-click on a rest lists its files too, and enters nothing", async () => {
      const more = path.join(root, "more");
      const moreRest = page.locator(`.cell.rest[data-rest-of="${more}"]:not(.gone)`);
      await expect(moreRest).toHaveAccessibleName("其他文件  8.0 MB");
      await moreRest.dblclick();
      expect((await listed(page)).at(-1)).toBe(more);
      await expect(page.locator(`.cell[data-path="${path.join(more, "piece-3.dat")}"]`)).toBeVisible();
      await expect(moreRest).toHaveCount(0);
      await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp(`^${path.basename(root)} = `));
    });
  });

  test("the areas, order and shares follow the size basis", async ({ page }, testInfo) => {
    await scanned(page);
    const vm = path.join(root, "vm");
    await page.locator(`.cell[data-path="${vm}"]`).dblclick();
    await expect(page.locator("#bar .crumb-head")).toHaveText(/^vm = /);
    const img = page.locator(`.cell[data-path="${path.join(vm, "disk.img")}"]:not(.gone)`);
    const data = page.locator(`.cell[data-path="${path.join(vm, "data.bin")}"]:not(.gone)`);

    /** @param {"size" | "al"} basis */
    const show = async (basis) => {
      await page.locator(`#size-basis button[data-basis='${basis}']`).click();
      await expect(page.locator(`#size-basis button[data-basis='${basis}']`)).toHaveClass(/\bon\b/);
      await page.waitForTimeout(500);
      await page.screenshot({ path: testInfo.outputPath(`basis-${basis}.png`) });
    };

    await show("size");
    expect(await area(img)).toBeGreaterThan(10 * (await area(data)));
    await expect(img).toHaveAccessibleName(/200\.0 MB/);
    await img.hover();
    await expect(page.locator("#tip")).toContainText("占用 4.0 MB");

    await show("al");
    const [a, b] = [await area(img), await area(data)];
    expect(b).toBeGreaterThan(2 * a);
    expect(a / (a + b)).toBeCloseTo(0.25, 1);
    await expect(img).toHaveAccessibleName(/4\.0 MB/);
    // The largest cell on the basis takes the top-left corner.
    const [ib, db] = [await img.boundingBox(), await data.boundingBox()];
    expect((db?.x ?? 1e9) + (db?.y ?? 1e9)).toBeLessThan((ib?.x ?? 0) + (ib?.y ?? 0));

    await show("size");
    expect(await area(img)).toBeGreaterThan(10 * (await area(data)));
  });
});
