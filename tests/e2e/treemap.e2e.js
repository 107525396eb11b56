// End to end: the treemap after a real scan of a fixture tree — order, expansion, entering
// and leaving directories, the context menu and the clipboard, Escape.
import { mkdtemp, rename, rm, stat, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { chooseDirectory, startServe } from "./serve.js";
import { buildTree } from "./sparse-tree.js";

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

/**
 * The fixture: a home-like tree whose files are sparse, so that gigabytes cost no disk.
 * Files from 10 MiB on are sent as entries and get cells of their own.
 */
const TREE = {
  Videos: {
    2023: { "trip.mp4": 2.1 * GiB, "wedding.mov": 3.4 * GiB },
    2024: { "demo.mkv": 1.2 * GiB, raw: { "cam1.mts": 900 * MiB, "cam2.mts": 700 * MiB } },
    clips: { "c1.mp4": 40 * MiB, "c2.mp4": 30 * MiB, "c3.mp4": 25 * MiB },
  },
  Projects: {
    vastmere: {
      build: { "app.o": 420 * MiB, "tests.o": 180 * MiB },
      node_modules: { typescript: { "lib.js": 60 * MiB }, esbuild: { bin: 24 * MiB }, "notes.md": 4000 },
      ".git": { "pack.pack": 300 * MiB },
    },
    ml: { datasets: { "imagenet.tar": 2 * GiB }, checkpoints: { "model.pt": 800 * MiB } },
    game: { assets: { "textures.pak": 1.1 * GiB, "audio.pak": 400 * MiB } },
  },
  Games: {
    SteamLibrary: {
      steamapps: { common: { "Portal 2": { "pak01.vpk": 3 * GiB }, Celeste: { "content.bin": 1 * GiB } } },
    },
  },
  Photos: Object.fromEntries(
    [2019, 2020, 2021, 2022, 2023, 2024].map((y, i) => [String(y), { "album.zip": (180 + 60 * i) * MiB }]),
  ),
  Downloads: { "ubuntu.iso": 1.4 * GiB, "setup.exe": 80 * MiB },
  Music: {
    Albums: { "Kind of Blue": { "disc.flac": 320 * MiB }, "OK Computer": { "disc.flac": 280 * MiB } },
    Podcasts: { "ep1.mp3": 90 * MiB, "ep2.mp3": 110 * MiB },
  },
  Documents: { "thesis.pdf": 60 * MiB, "scan.tiff": 150 * MiB, Empty: {} },
  ".cache": { pip: { "wheels.bin": 250 * MiB }, fontconfig: { "cache.bin": 12 * MiB } },
  "movie.mkv": 1.8 * GiB,
  "notes.txt": 3000,
};

/**
 * The drawn cells with their geometry, as the user sees them (fading ones left out).
 * @param {import("@playwright/test").Page} page
 */
function drawnCells(page) {
  return page.locator(".cell:not(.gone)").evaluateAll((els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect();
      return {
        path: /** @type {HTMLElement} */ (e).dataset.path ?? "",
        cls: e.className,
        x: r.x,
        y: r.y,
        w: r.width,
        h: r.height,
      };
    }),
  );
}

/**
 * What the canvas shows where the cells' elements are: for each top-level cell, whether the
 * pixel at its centre is painted and whether the gap beside its right edge is left clear
 * (nothing stale from an earlier picture). Cells whose right edge is the map's are left out.
 * @param {import("@playwright/test").Page} page
 * @param {string} root
 */
function canvasUnderCells(page, root) {
  return page.evaluate((dir) => {
    const doc = /** @type {any} */ (globalThis).document;
    const map = doc.getElementById("map");
    const canvas = map.querySelector("canvas");
    const ratio = canvas.width / map.clientWidth;
    const g = canvas.getContext("2d");
    const m = map.getBoundingClientRect();
    /** @param {number} x @param {number} y */
    const alphaAt = (x, y) => g.getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data[3];
    /** @type {{ path: string, centre: number, gap: number }[]} */
    const out = [];
    for (const e of map.querySelectorAll(".cell[data-path]:not(.gone)")) {
      const p = e.dataset.path;
      if (p.slice(0, p.lastIndexOf("/")) !== dir) continue;
      const r = e.getBoundingClientRect();
      const x = r.x - m.x;
      const y = r.y - m.y;
      if (x + r.width + 2 >= map.clientWidth) continue;
      out.push({
        path: p,
        centre: alphaAt(x + r.width / 2, y + r.height / 2),
        gap: alphaAt(x + r.width + 1, y + r.height / 2),
      });
    }
    return out;
  }, root);
}

/**
 * @param {{ x: number, y: number, w: number, h: number }} inner
 * @param {{ x: number, y: number, w: number, h: number }} outer
 */
function inside(inner, outer) {
  return (
    inner.x >= outer.x - 0.5 &&
    inner.y >= outer.y - 0.5 &&
    inner.x + inner.w <= outer.x + outer.w + 0.5 &&
    inner.y + inner.h <= outer.y + outer.h + 0.5
  );
}

test.describe("the treemap of a scanned tree", () => {
  test.use({ viewport: { width: 1440, height: 900 }, permissions: ["clipboard-read", "clipboard-write"] });

  /** @type {string} */
  let root;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;

  test.beforeAll(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "vastmere-treemap-"));
    await buildTree(root, TREE);
    await writeFile(path.join(root, "Documents", "todo.txt"), "x".repeat(2000));
    serve = await startServe();
  });

  test.afterAll(async () => {
    await serve?.stop();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("draws, expands, enters, goes back, copies a path and collapses", async ({ page }, testInfo) => {
    /** @type {string[]} */
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await page.locator("#scan-btn").click();
    await expect(page.locator("#status")).toHaveText(/^扫描完成/);

    const top = (/** @type {string} */ name) => page.locator(`.cell[data-path="${path.join(root, name)}"]`);
    await expect(top("Videos")).toBeVisible();
    // The automatic expansion opens the large directories after the scan.
    await expect(top("Videos")).toHaveClass(/\bexpanded\b/);
    await expect(top("Photos")).not.toHaveClass(/\bexpanded\b/);
    await page.waitForTimeout(600); // let the cells settle before measuring them

    // The largest child takes the top-left corner and the largest area.
    const cells = await drawnCells(page);
    const children = cells.filter((c) => path.dirname(c.path) === root);
    expect(children.length).toBeGreaterThanOrEqual(8);
    const first = children.reduce((a, b) => (b.x + b.y < a.x + a.y ? b : a));
    expect(path.basename(first.path)).toBe("Videos");
    expect(Math.max(...children.map((c) => c.w * c.h))).toBe(first.w * first.h);
    // The canvas paints each cell where its element stands, and nothing in the gaps.
    const painted = await canvasUnderCells(page, root);
    expect(painted.length).toBeGreaterThanOrEqual(4);
    expect(painted.filter((c) => c.centre !== 255 || c.gap !== 0)).toEqual([]);

    await test.step("hovering shows the tooltip", async () => {
      await top("Downloads").hover();
      await expect(page.locator("#tip")).toBeVisible();
      await expect(page.locator("#tip .tip-path")).toHaveText(path.join(root, "Downloads"));
      await expect(page.locator("#tip")).toContainText("双击进入");
    });

    await page.screenshot({ path: testInfo.outputPath("treemap.png") });

    await test.step("a click expands a directory and shows its children inside it", async () => {
      await top("Photos").click();
      await expect(top("Photos")).toHaveClass(/\bexpanded\b/);
      await expect(top("Photos")).toHaveAccessibleName(/▾/);
      const year = page.locator(`.cell[data-path="${path.join(root, "Photos", "2024")}"]`);
      await expect(year).toBeVisible();
      await expect
        .poll(async () => {
          const [outer, inner] = [await top("Photos").boundingBox(), await year.boundingBox()];
          return Boolean(
            outer &&
            inner &&
            inside(
              { ...inner, w: inner.width, h: inner.height },
              { ...outer, w: outer.width, h: outer.height },
            ),
          );
        })
        .toBe(true);
      await page.waitForTimeout(500); // the new cells' fade-in
      await page.screenshot({ path: testInfo.outputPath("treemap-expanded.png") });
    });

    await test.step("a double-click enters, Backspace returns", async () => {
      await top("Music").dblclick();
      await expect(page.locator("#bar .crumb-head")).toHaveText(/^Music = /);
      await expect(page.locator(`.cell[data-path="${path.join(root, "Music", "Albums")}"]`)).toBeVisible();
      await page.keyboard.press("Backspace");
      await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp(`^${path.basename(root)} = `));
      await expect(top("Videos")).toBeVisible();
      // The double-click left the expansion as it was.
      await expect(top("Music")).not.toHaveClass(/\bexpanded\b/);
      await expect(top("Photos")).toHaveClass(/\bexpanded\b/);
    });

    await test.step("a click on the background goes up, a press that began on a cell does not", async () => {
      await top("Music").dblclick();
      await expect(page.locator("#bar .crumb-head")).toHaveText(/^Music = /);
      const albums = page.locator(`.cell[data-path="${path.join(root, "Music", "Albums")}"]`);
      await expect(albums).toBeVisible();
      const cell = /** @type {{ x: number, y: number }} */ (await albums.boundingBox());
      const map = /** @type {{ x: number, y: number, width: number, height: number }} */ (
        await page.locator("#map").boundingBox()
      );
      // Cells are drawn 2 px short of their rectangles: the pane's last column is background.
      const bg = { x: map.x + map.width - 1, y: map.y + 20 };
      await page.mouse.move(cell.x + 20, cell.y + 20);
      await page.mouse.down();
      await page.mouse.move(bg.x, bg.y, { steps: 4 });
      await page.mouse.up();
      await page.waitForTimeout(300);
      await expect(page.locator("#bar .crumb-head")).toHaveText(/^Music = /);
      await page.mouse.click(bg.x, bg.y);
      await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp(`^${path.basename(root)} = `));
    });

    await test.step("the auto-expand controls expand anew", async () => {
      await page.locator("#expand-pct").selectOption("0.3");
      // Only Videos holds 30 % of the root; the manual expansion of Photos is gone too.
      await expect(top("Videos")).toHaveClass(/\bexpanded\b/);
      await expect(top("Projects")).not.toHaveClass(/\bexpanded\b/);
      await expect(top("Photos")).not.toHaveClass(/\bexpanded\b/);
      await page.locator("#expand-pct").selectOption("0.1");
      await expect(top("Projects")).toHaveClass(/\bexpanded\b/);
      await expect(top("Games")).toHaveClass(/\bexpanded\b/);
    });

    await test.step("Escape collapses everything", async () => {
      await expect(page.locator(".cell.expanded").first()).toBeVisible();
      await page.keyboard.press("Escape");
      await expect(page.locator(".cell.expanded:not(.gone)")).toHaveCount(0);
      await expect(top("Videos")).not.toHaveAccessibleName(/▾/);
      // Once the children have faded and the cells have glided, nothing of them is left.
      await page.waitForTimeout(600);
      const painted = await canvasUnderCells(page, root);
      expect(painted.length).toBeGreaterThanOrEqual(4);
      expect(painted.filter((c) => c.centre !== 255 || c.gap !== 0)).toEqual([]);
    });

    await test.step("the context menu opens inside the window and copies the path", async () => {
      await page.waitForTimeout(500);
      // A press near the bottom-right corner: the menu must move to stay inside.
      const map = /** @type {{ x: number, y: number, width: number, height: number }} */ (
        await page.locator("#map").boundingBox()
      );
      // The lowest cell at the right edge (a strip of tiny items may lie below the cells).
      const corner = (await drawnCells(page))
        .filter((c) => c.path && c.x + c.w >= map.x + map.width - 4)
        .reduce((a, b) => (b.y + b.h > a.y + a.h ? b : a));
      const x = map.x + map.width - 8;
      const y = corner.y + corner.h - 8;
      const target = await page.evaluate(
        ([x, y]) => {
          const hit = /** @type {any} */ (globalThis).document.elementFromPoint(x, y);
          return hit?.closest(".cell[data-path]")?.dataset.path ?? null;
        },
        [x, y],
      );
      expect(target).not.toBeNull();
      await page.mouse.click(x, y, { button: "right" });
      const menu = page.locator("#ctx");
      await expect(menu).toBeVisible();
      await expect(menu.locator(".ctx-head")).toHaveText(/** @type {string} */ (target));
      const box = /** @type {{ x: number, y: number, width: number, height: number }} */ (
        await menu.boundingBox()
      );
      expect(box.x).toBeGreaterThanOrEqual(8);
      expect(box.y).toBeGreaterThanOrEqual(8);
      expect(box.x + box.width).toBeLessThanOrEqual(1440 - 8);
      expect(box.y + box.height).toBeLessThanOrEqual(900 - 8);

      // A press outside closes it.
      await page.mouse.click(map.x + 40, map.y + 40, { button: "right" });
      await expect(menu.locator(".ctx-head")).not.toHaveText(/** @type {string} */ (target));
      // With nothing expanded, Escape only closes the menu.
      await page.keyboard.press("Escape");
      await expect(menu).toBeHidden();

      const docs = path.join(root, "Downloads");
      await top("Downloads").click({ button: "right" });
      await expect(menu.locator(".ctx-head")).toHaveText(docs);
      await expect(menu.locator(".ctx-tx")).toHaveText([
        "在文件管理器中打开",
        "调出系统右键菜单…",
        "复制完整路径",
        "进入此目录",
        "展开",
        "重新扫描此目录",
        "移入回收站（可还原）",
        "迁移此目录（符号链接）…",
        "AI 辅助迁移 / 清理…",
      ]);
      await page.screenshot({ path: testInfo.outputPath("treemap-menu.png") });
      const copy = menu.locator(".ctx-item").nth(2);
      await expect(copy).toHaveText("📋复制完整路径");
      await copy.click();
      await expect(copy).toContainText("✓ 已复制");
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(docs);
      await expect(menu).toBeHidden();
    });

    await test.step("a file's menu holds only what applies to a file", async () => {
      await page.locator(`.cell[data-path="${path.join(root, "movie.mkv")}"]`).click({ button: "right" });
      await expect(page.locator("#ctx .ctx-tx")).toHaveText([
        "打开所在文件夹（并选中）",
        "调出系统右键菜单…",
        "复制完整路径",
        "移入回收站（可还原）",
      ]);
      await page.keyboard.press("Escape");
      await expect(page.locator("#ctx")).toBeHidden();
    });

    await test.step("an uncounted directory keeps a cell and a click asks for its rescan", async () => {
      // Live watch reports the directory moved in; it is measured only when opened.
      const outside = await mkdtemp(path.join(os.tmpdir(), "vastmere-outside-"));
      await buildTree(outside, { Fresh: { "disk.img": 2 * GiB } });
      const fresh = path.join(root, "Fresh");
      await rename(path.join(outside, "Fresh"), fresh);
      await rm(outside, { recursive: true });
      const cell = page.locator(`.cell[data-path="${fresh}"]`);
      await expect(cell).toHaveClass(/\bcounting\b/, { timeout: 15000 });
      const asked = page.waitForRequest(
        (r) => r.url().endsWith("/bridge/invoke") && (r.postData() ?? "").includes('"cmd":"scan_priority"'),
      );
      await page.waitForTimeout(500);
      await cell.click();
      expect(JSON.parse((await asked).postData() ?? "{}").args).toEqual({ path: fresh });
      await expect(cell).toHaveClass(/\bexpanded\b/);
      // Once measured it is done: the placeholder and the pulse go, its content shows.
      await expect(cell).not.toHaveClass(/\bcounting\b/);
      await expect(cell).toHaveAccessibleName(/2\.00 GB/);
      await expect(page.locator(`.cell[data-path="${path.join(fresh, "disk.img")}"]`)).toBeVisible();
      await expect(page.locator(".cell.cnt:not(.gone)")).toHaveCount(0);
    });

    await test.step("the recycle item sends a directory to the trash and refuses a volume root", async () => {
      const downloads = path.join(root, "Downloads");
      await top("Downloads").click({ button: "right" });
      /** @type {string[]} */
      const asked = [];
      page.once("dialog", (d) => {
        asked.push(d.message());
        d.accept();
      });
      await page.locator("#ctx .ctx-item.danger").click();
      await expect(page.locator("#status")).toHaveText(`已移入回收站：${downloads}`);
      expect(asked).toHaveLength(1);
      // The question names the path on its own line, and its size.
      expect(asked[0].startsWith(`移入回收站？\n${downloads}\n`)).toBe(true);
      expect(asked[0]).toContain("1.48 GB");
      await expect(top("Downloads")).toHaveCount(0);
      await expect(page.locator("#summary")).toContainText("根目录总计 24.56 GB");
      await expect(stat(downloads)).rejects.toThrow();

      await page.evaluate(async () => {
        const main = await import("/main.js");
        main.openContextMenu(/** @type {any} */ ({ clientX: 200, clientY: 300 }), "/", false);
      });
      page.once("dialog", (d) => d.accept());
      await page.locator("#ctx .ctx-item.danger").click();
      await expect(page.locator("#status")).toHaveText(/^(盘根不可删除|不能把系统目录 \/ 移到回收站)$/);
    });

    expect(errors).toEqual([]);
  });
});
