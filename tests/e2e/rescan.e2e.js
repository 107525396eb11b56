// End to end: an incremental scan after the tree changed while nothing watched it (the
// host was not running). Changes deep below the root are found, the totals are du's, and
// what is gone from the disk is gone from the picture kept from the scan before.
import { mkdir, mkdtemp, open, rm, unlink, utimes, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { fmt } from "../../ui/format.js";
import { treeTotals } from "./measure.js";
import { chooseDirectory, makeDataHome, startServe } from "./serve.js";

const MiB = 1024 * 1024;

/** Every directory of the tree written long ago, so that a change now is a new time. */
const DIRS = ["", "a", "a/b", "c", "c/d"];

/**
 * @param {import("@playwright/test").Page} page
 * @param {string} root
 */
async function storeNode(page, root) {
  return page.evaluate(async (p) => {
    const main = await import("/main.js");
    const node = main.state.store.get(main.state.style.key(p));
    return node ? { s: node.s, al: node.al ?? node.s } : null;
  }, root);
}

/** @param {{ s: number, al: number }} t */
function totalText(t) {
  return `根目录总计 ${fmt(t.s)}（占用 ${fmt(t.al)}）`;
}

/**
 * @param {import("@playwright/test").Page} page
 * @param {string} url
 */
async function openPage(page, url) {
  await page.goto(url);
  await expect(page.locator("#splash")).toHaveCount(0);
}

/** @param {import("@playwright/test").Page} page */
async function scanToEnd(page) {
  await page.locator("#scan-btn").click();
  await expect(page.locator("#status")).toHaveText(/^扫描完成，用时 [\d.]+s，增量复用 \d+ 个目录$/);
}

test("an incremental scan finds changes deep below the root and drops what went away", async ({ page }) => {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-rescan-"));
  const dataHome = await makeDataHome();
  try {
    for (const [rel, size] of [
      ["a/b/kept.bin", 12 * MiB],
      ["a/b/gone.bin", 11 * MiB],
      ["c/d/other.bin", 13 * MiB],
      ["notes.txt", 3000],
    ]) {
      const file = path.join(root, String(rel));
      await mkdir(path.dirname(file), { recursive: true });
      await writeFile(file, Buffer.alloc(Number(size), 2));
    }
    const old = new Date(Date.now() - 3_600_000);
    for (const dir of DIRS) await utimes(path.join(root, dir), old, old);

    let serve = await startServe(dataHome);
    try {
      await openPage(page, serve.url);
      await chooseDirectory(page, root);
      const cacheSaved = page.waitForResponse((r) =>
        (r.request().postData() ?? "").includes('"cmd":"write_scan_cache"'),
      );
      await scanToEnd(page);
      await expect(page.locator("#summary")).toContainText(totalText(await treeTotals(root)));
      expect(await (await cacheSaved).json()).toEqual({ ok: null });
    } finally {
      await serve.stop();
    }

    // While nothing watches: a large file goes two levels down, another comes in beside it.
    await unlink(path.join(root, "a/b/gone.bin"));
    const fresh = await open(path.join(root, "a/b/fresh.bin"), "w");
    await fresh.truncate(50 * MiB);
    await fresh.close();
    const truth = await treeTotals(root);

    serve = await startServe(dataHome);
    try {
      await openPage(page, serve.url);
      await expect(page.locator("#status")).toContainText("已恢复上次扫描结果");
      await scanToEnd(page);
      // The root's own time did not change, yet it is listed again; c was taken over.
      await expect(page.locator("#status")).toHaveText(/，增量复用 1 个目录$/);
      await expect(page.locator("#summary")).toContainText(totalText(truth));
      expect(await storeNode(page, root)).toEqual(truth);
      expect(await storeNode(page, path.join(root, "a/b/gone.bin"))).toBeNull();
      expect(await storeNode(page, path.join(root, "a/b/fresh.bin"))).not.toBeNull();
      expect(await storeNode(page, path.join(root, "c/d/other.bin"))).not.toBeNull();
    } finally {
      await serve.stop();
    }
  } finally {
    await rm(root, { recursive: true, force: true });
    await rm(dataHome, { recursive: true, force: true });
  }
});
