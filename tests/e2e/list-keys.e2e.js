// End to end: a directory's rest row in the list (its unitemised small files), the size basis
// in the list and the ranking, the keyboard in the list and the ranking, and the type
// statistics of versioned library names, after a real scan of a fixture tree.
/* global document, window -- inside page.evaluate */
import { mkdir, mkdtemp, open, rm, stat, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { fmt } from "../../ui/format.js";
import { treeTotals } from "./measure.js";
import { chooseDirectory, makeDataHome, scanToEnd, startServe } from "./serve.js";

const MiB = 1024 * 1024;

/**
 * A file of the size: sparse (no disk) unless dense, then written out.
 * @param {string} file
 * @param {number} size
 * @param {boolean} [dense]
 */
async function makeFile(file, size, dense = false) {
  if (dense) {
    await writeFile(file, Buffer.alloc(size, 7));
    return;
  }
  const fh = await open(file, "w");
  await fh.truncate(size);
  await fh.close();
}

/**
 * Runs a function in the page's own modules (the same instances the page uses).
 * @template T
 * @param {import("@playwright/test").Page} page
 * @param {string} module
 * @param {string} body the function's body; `m` is the module
 * @param {unknown} [arg]
 * @returns {Promise<T>}
 */
function inModule(page, module, body, arg) {
  return page.evaluate(
    async ([module, body, arg]) => {
      const m = await import(new URL(/** @type {string} */ (module), document.baseURI).href);
      return new Function("m", "arg", /** @type {string} */ (body))(m, arg);
    },
    [module, body, arg],
  );
}

test.describe("the list and the ranking by keyboard, with rest rows and the size basis", () => {
  test.describe.configure({ mode: "serial" });

  /** @type {string} */
  let root;
  /** @type {string} */
  let dataHome;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;
  /** @type {import("@playwright/test").Page} */
  let page;
  /** @type {string[]} */
  const errors = [];
  const at = (/** @type {string[]} */ ...parts) => path.join(root, ...parts);

  test.beforeAll(async ({ browser }) => {
    root = await mkdtemp(path.join(os.tmpdir(), "vastmere-list-keys-"));
    // One itemised 40 MiB file and 12 MiB of small files, which the scan counts but does not list.
    await mkdir(at("Mixed"));
    await makeFile(at("Mixed", "big.bin"), 40 * MiB);
    for (let i = 0; i < 12; i++) await makeFile(at("Mixed", `small-${i}.txt`), MiB, true);
    await mkdir(at("Libs"));
    await makeFile(at("Libs", "libfoo.so.13"), 12 * MiB);
    await makeFile(at("Libs", "libx.so.1.2.3"), 11 * MiB);
    await makeFile(at("Libs", "file.123"), 10 * MiB);
    await makeFile(at("Libs", "model.tar.gz"), 15 * MiB);
    await mkdir(at("Keep"));
    await makeFile(at("Keep", "a.iso"), 20 * MiB);
    await makeFile(at("Keep", "dense.bin"), 10 * MiB, true);
    await makeFile(at("Keep", "victim.bin"), 30 * MiB);
    dataHome = await makeDataHome();
    serve = await startServe(dataHome);
    page = await browser.newPage({ viewport: { width: 1440, height: 860 } });
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await expect(page.locator("#status")).toContainText("已切换到");
    await scanToEnd(page);
    // Record what the views ask of the listing hook; the page's own listing still runs.
    await inModule(
      page,
      "state.js",
      "window.__listed = []; const own = m.hooks.listFiles; m.hooks.listFiles = (p) => { window.__listed.push(p); own(p); };",
    );
  });

  test.afterAll(async () => {
    await page?.close();
    await serve?.stop();
    if (root) await rm(root, { recursive: true, force: true });
    if (dataHome) await rm(dataHome, { recursive: true, force: true });
  });

  const listed = () => page.evaluate(() => /** @type {string[]} */ (/** @type {any} */ (window).__listed));
  const rows = () => page.locator("#list .lv-row");
  const focusedName = () =>
    page.evaluate(
      () => document.activeElement?.closest(".lv-row, .fv-row")?.querySelector(".nm")?.textContent ?? null,
    );

  test("a directory's unitemised files make one rest row, counted in the shares of its total", async () => {
    const testInfo = test.info();
    const mixed = await treeTotals(at("Mixed"));
    const big = await stat(at("Mixed", "big.bin"));
    const pct = (/** @type {number} */ s) => ((s / mixed.s) * 100).toFixed(1) + "%";

    // The directory's listing is held back, as a slow disk would: first the rows of the scan.
    /** @type {(() => void)[]} */
    const held = [];
    let holding = true;
    await page.route("**/bridge/invoke", async (route) => {
      if (holding && (route.request().postData() ?? "").includes('"cmd":"list_directory"')) {
        await new Promise((resume) => held.push(() => resume(null)));
      }
      await route.continue();
    });
    await page.locator("#views button[data-view='list']").click();
    await rows().filter({ hasText: "Mixed" }).dblclick();
    await expect(page.locator("#bar .crumb-head")).toHaveText(/^Mixed = /);
    await expect.poll(listed).toContain(at("Mixed"));
    await expect.poll(() => held.length).toBeGreaterThan(0);

    const restS = mixed.s - big.size;
    const restAl = mixed.al - big.blocks * 512;
    await expect(rows().locator(".nm")).toHaveText(["big.bin", "其他文件"]);
    // Not 100 %: the file shares the directory with 12 MiB of small files.
    await expect(rows().nth(0).locator(".pct")).toHaveText("76.9%");
    await expect(rows().nth(1).locator(".pct")).toHaveText(pct(restS));
    await expect(rows().nth(1).locator(".c-num")).toHaveText([fmt(restS), fmt(restAl)]);
    await expect(rows().nth(1).locator(".c-state")).toHaveText("∑ 合计");
    await page.screenshot({ path: testInfo.outputPath("rest-row.png") });

    // The rest row is never entered and has no menu; Delete leaves it alone.
    const rest = page.locator("#list .lv-row.rest");
    await rest.click({ button: "right" });
    await expect(page.locator("#ctx")).toBeHidden();
    await expect(rest).toHaveClass(/\bsel\b/);
    let asked = 0;
    const onDialog = (/** @type {import("@playwright/test").Dialog} */ d) => {
      asked++;
      void d.dismiss();
    };
    page.on("dialog", onDialog);
    await rest.focus();
    await page.keyboard.press("Delete");
    // Activating it (double-click, Enter) asks for its directory's files.
    const before = (await listed()).length;
    await rest.dblclick();
    await rest.focus();
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await listed()).slice(before)).toEqual([at("Mixed"), at("Mixed")]);
    await expect(page.locator("#bar .crumb-head")).toHaveText(/^Mixed = /);
    page.off("dialog", onDialog);
    expect(asked).toBe(0);

    // The listing arrives: the small files become rows, the rest is the directory's own blocks.
    holding = false;
    for (const resume of held.splice(0)) resume();
    await expect(rows()).toHaveCount(14);
    await page.unroute("**/bridge/invoke");
    await expect(rows().first().locator(".nm")).toHaveText("big.bin");
    await expect(rows().last().locator(".nm")).toHaveText("目录自身占用");
    const own = mixed.s - big.size - 12 * MiB;
    await expect(rows().last().locator(".c-num").first()).toHaveText(fmt(own));
    await expect(rows().filter({ hasText: "small-7.txt" }).locator(".pct")).toHaveText(pct(MiB));
    await page.screenshot({ path: testInfo.outputPath("rest-row-listed.png") });
  });

  test("the size basis orders the list and the ranking and makes the shares", async () => {
    const testInfo = test.info();
    const mixed = await treeTotals(at("Mixed"));
    await page.locator("#views button[data-view='list']").click();
    await page.locator("#size-basis button[data-basis='al']").click();
    await expect(page.locator("#list .lv-head .sort.on")).toHaveText("占用 ▼");
    // big.bin is sparse: on disk the small files are nearly all of the directory.
    await expect(rows().first().locator(".nm")).toHaveText("small-0.txt");
    await expect(rows().nth(2).locator(".nm")).toHaveText("small-2.txt");
    await expect(rows().last().locator(".nm")).toHaveText("big.bin");
    const smallAl = (await stat(at("Mixed", "small-0.txt"))).blocks * 512;
    await expect(rows().first().locator(".pct")).toHaveText(((smallAl / mixed.al) * 100).toFixed(1) + "%");
    // Both sizes stay shown.
    const bigAl = (await stat(at("Mixed", "big.bin"))).blocks * 512;
    await expect(rows().last().locator(".c-num")).toHaveText([fmt(40 * MiB), fmt(bigAl)]);
    await page.screenshot({ path: testInfo.outputPath("basis-allocated.png") });

    await page.locator("#views button[data-view='files']").click();
    const ranked = page.locator("#files .fv-row .nm");
    await expect(ranked.first()).toHaveText("dense.bin");
    await page.locator("#size-basis button[data-basis='size']").click();
    await expect(ranked).toHaveText([
      "big.bin",
      "victim.bin",
      "a.iso",
      "model.tar.gz",
      "libfoo.so.13",
      "libx.so.1.2.3",
      "dense.bin",
      "file.123",
    ]);
    await expect(page.locator("#files-count")).toHaveText("共 8 个 ≥10MB 大文件");
  });

  test("the keyboard moves through the list, enters, goes up, trashes and opens the menu", async () => {
    const testInfo = test.info();
    await page.locator("#bar .crumb").first().click();
    await page.locator("#views button[data-view='list']").click();
    // The top holds no files: its rest, once listed, is its own blocks.
    await expect(rows().locator(".nm")).toHaveText(["Keep", "Mixed", "Libs", "目录自身占用"]);

    // Tab from the view bar reaches the rows: the first row, with a visible focus.
    await page.locator("#views button[data-view='list']").focus();
    for (let i = 0; i < 40 && (await focusedName()) === null; i++) await page.keyboard.press("Tab");
    expect(await focusedName()).toBe("Keep");
    expect(await page.evaluate(() => document.activeElement?.matches(":focus-visible"))).toBe(true);

    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await expect(page.locator("#list .lv-row.sel .nm")).toHaveText("Libs");
    expect(await focusedName()).toBe("Libs");
    await page.screenshot({ path: testInfo.outputPath("keys-selected.png") });
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    expect(await focusedName()).toBe("目录自身占用");
    await page.keyboard.press("Home");
    await expect(page.locator("#list .lv-row.sel .nm")).toHaveText("Keep");

    await page.keyboard.press("Enter");
    await expect(page.locator("#bar .crumb-head")).toHaveText(/^Keep = /);
    await expect(rows().locator(".nm")).toHaveText(["victim.bin", "a.iso", "dense.bin", "目录自身占用"]);
    // The keyboard stays in the list.
    expect(await focusedName()).toBe("victim.bin");

    const victim = at("Keep", "victim.bin");
    /** @type {string[]} */
    const asked = [];
    page.once("dialog", (d) => {
      asked.push(d.message());
      void d.dismiss();
    });
    await page.keyboard.press("Delete");
    await expect.poll(() => asked.length).toBe(1);
    expect(asked[0]).toBe(
      `移入回收站？\n${victim}\n30.0 MB（占用 0 B）\n\n可在系统回收站还原，确认无误前请勿清空回收站。`,
    );
    await stat(victim);
    page.once("dialog", (d) => void d.accept());
    await page.locator("#list .lv-row.sel").focus();
    await page.keyboard.press("Delete");
    await expect(page.locator("#status")).toHaveText(`已移入回收站：${victim}`);
    await expect(stat(victim)).rejects.toThrow();
    await expect(rows().locator(".nm")).toHaveText(["a.iso", "dense.bin", "目录自身占用"]);

    // The menu keys open the shared menu for the selection, its first item focused.
    await rows().nth(1).click();
    for (const key of ["ContextMenu", "Shift+F10"]) {
      await page.keyboard.press(key);
      await expect(page.locator("#ctx")).toBeVisible();
      await expect(page.locator("#ctx .ctx-head")).toHaveText(at("Keep", "dense.bin"));
      await expect(page.locator("#ctx .ctx-item").first()).toBeFocused();
      if (key === "ContextMenu") await page.screenshot({ path: testInfo.outputPath("keys-menu.png") });
      await page.keyboard.press("Escape");
      await expect(page.locator("#ctx")).toBeHidden();
      await rows().nth(1).focus();
    }

    // Backspace goes up once, the directory left behind selected and focused.
    await page.keyboard.press("Backspace");
    await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp("^" + path.basename(root) + " = "));
    await expect(page.locator("#list .lv-row.sel .nm")).toHaveText("Keep");
    expect(await focusedName()).toBe("Keep");
  });

  test("the keyboard moves through the ranking and shows a file in its directory", async () => {
    await page.locator("#views button[data-view='files']").click();
    const field = page.locator("#file-search");
    await field.focus();
    for (let i = 0; i < 10 && (await focusedName()) === null; i++) await page.keyboard.press("Tab");
    expect(await focusedName()).toBe("big.bin");
    await page.keyboard.press("ArrowDown");
    await expect(page.locator("#files .fv-row.sel .nm")).toHaveText("a.iso");
    await page.keyboard.press("Shift+F10");
    await expect(page.locator("#ctx .ctx-head")).toHaveText(at("Keep", "a.iso"));
    await page.keyboard.press("Escape");
    await page.locator("#files .fv-row.sel").focus();
    await page.keyboard.press("Enter");
    await expect(page.locator("body")).toHaveAttribute("data-view", "list");
    await expect(page.locator("#bar .crumb-head")).toHaveText(/^Keep = /);
    await expect(page.locator("#list .lv-row.sel .nm")).toHaveText("a.iso");
  });

  test("a versioned library counts as its type, and the type leads to its files", async () => {
    const testInfo = test.info();
    await page.locator("#views button[data-view='types']").click();
    const type = (/** @type {string} */ t) =>
      page
        .locator("#types .tv-row")
        .filter({ has: page.locator(".c-type", { hasText: new RegExp(`^${t}$`) }) });
    await expect(type("so").locator(".c-num").first()).toHaveText("2");
    await expect(type("gz").locator(".c-num").first()).toHaveText("1");
    await expect(type("（无扩展名）").locator(".c-num").first()).toHaveText("1");
    await expect(page.locator("#types .tv-row .c-type", { hasText: /^(13|3|123)$/ })).toHaveCount(0);
    await page.screenshot({ path: testInfo.outputPath("types-versions.png") });
    await type("so").click();
    await expect(page.locator("#file-search")).toHaveValue("*.so");
    await expect(page.locator("#files .fv-row .nm")).toHaveText(["libfoo.so.13", "libx.so.1.2.3"]);
    expect(errors).toEqual([]);
  });
});
