// End to end: a file name that is not valid UTF-8 beside one that looks the same once the
// invalid byte is shown as U+FFFD. The page must act on exactly the file the user picked.
import { mkdtemp, open, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { chooseDirectory, startServe } from "./serve.js";

const MiB = 1024 * 1024;

/**
 * A sparse file of the given size.
 * @param {string | Buffer} name
 * @param {number} size
 */
async function sparse(name, size) {
  const fh = await open(name, "w");
  await fh.truncate(size);
  await fh.close();
}

test("the trash takes exactly the file whose name is not UTF-8", async ({ page }) => {
  /** @type {string[]} */
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-odd-"));
  const serve = await startServe();
  try {
    // "big" + byte 0xFF (11 MiB), and "big" + U+FFFD, the way a lossy text shows it (12 MiB).
    const odd = Buffer.concat([Buffer.from(root + "/big"), Buffer.from([0xff])]);
    const lookalike = path.join(root, "big\ufffd");
    await sparse(odd, 11 * MiB);
    await sparse(lookalike, 12 * MiB);

    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await page.locator("#scan-btn").click();
    await expect(page.locator("#status")).toHaveText(/^扫描完成/);

    // Both files are cells of their own; the odd one carries its byte as a lone surrogate.
    const oddPath = root + "/big\udcff";
    const cells = page.locator(".cell:not(.gone)");
    await expect
      .poll(() => cells.evaluateAll((els) => els.map((e) => /** @type {HTMLElement} */ (e).dataset.path)))
      .toEqual(expect.arrayContaining([oddPath, lookalike]));
    const box = await cells.evaluateAll((els, wanted) => {
      const el = els.find((e) => /** @type {HTMLElement} */ (e).dataset.path === wanted);
      const r = /** @type {HTMLElement} */ (el).getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }, oddPath);

    await page.mouse.click(box.x, box.y, { button: "right" });
    page.once("dialog", (d) => d.accept());
    await page.locator("#ctx .ctx-item.danger").click();
    await expect(page.locator("#status")).toHaveText(/^已移入回收站：/);

    // The odd file went to the trash; its look-alike is untouched.
    await expect(stat(odd)).rejects.toThrow();
    expect((await stat(lookalike)).size).toBe(12 * MiB);
    expect(errors).toEqual([]);
  } finally {
    await serve.stop();
    await rm(root, { recursive: true, force: true });
  }
});
