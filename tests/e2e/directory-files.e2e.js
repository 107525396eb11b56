// End to end: every file reachable. The scanner itemises only large files; entering a
// directory lists its own files on demand, and what the list shows adds up to the
// directory's total as du counts it.
import { execFileSync } from "node:child_process";
import { lstat, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { fmt } from "../../ui/format.js";
import { chooseDirectory, startServe } from "./serve.js";

test("a directory of 300 small files shows every one of them once entered", async ({ page }) => {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-files-"));
  const many = path.join(root, "many");
  await mkdir(many);
  for (let i = 0; i < 300; i++) await writeFile(path.join(many, `f${i}.txt`), Buffer.alloc(1 + i * 37, 1));
  const serve = await startServe();
  try {
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await page.locator("#scan-btn").click();
    await expect(page.locator("#status")).toHaveText(/^扫描完成/);
    await page.locator("#views button[data-view='list']").click();
    await page.locator("#list .lv-row", { hasText: "many" }).dblclick();

    const du = (/** @type {string} */ unit) =>
      Number(execFileSync("du", ["-s", unit, many], { encoding: "utf8" }).split("\t")[0]);
    const total = { s: du("-b"), al: du("-B1") };
    await expect(page.locator("#bar .crumb-head")).toHaveText(
      `many = ${fmt(total.s)} · 占用 ${fmt(total.al)}`,
    );
    await expect(page.locator("#list .lv-row:not(.rest)")).toHaveCount(300);
    await expect(page.locator("#list .lv-row:not(.rest) .nm", { hasText: /^f299\.txt$/ })).toHaveCount(1);
    // Files and the rest add up: what is left is the directory's own blocks.
    const own = await lstat(many);
    const rest = page.locator("#list .lv-row.rest");
    await expect(rest.locator(".nm")).toHaveText("目录自身占用");
    await expect(rest).toContainText(fmt(own.size));
    const sums = await page.evaluate(async (dir) => {
      const { nodeOf } = await import("/state.js");
      const node = nodeOf(dir);
      return (node?.c ?? []).reduce((a, c) => ({ s: a.s + c.s, al: a.al + (c.al ?? c.s) }), { s: 0, al: 0 });
    }, many);
    expect(sums.s + own.size).toBe(total.s);
    expect(sums.al + own.blocks * 512).toBe(total.al);
    await page.screenshot({ path: test.info().outputPath("directory-files.png") });
  } finally {
    await serve.stop();
    await rm(root, { recursive: true, force: true });
  }
});
