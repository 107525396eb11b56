// End to end: nothing of a migration is lost with its dialog. A folder moved to another file
// system shows as moved after a reload (its icon, and where it went), its context menu takes
// it back through the dialog, and afterwards the folder is a plain directory again with every
// byte in place and the page's figures equal to du's. A migration that could not finish is
// announced after a reload and rolled back from the notice.
import { execFileSync } from "node:child_process";
import { lstat, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { treeContents } from "./measure.js";
import { NO_VOLUME, canMountVolume, mountOtherVolume } from "./other-volume.js";
import { bridgeReply, scanAndList, startServe } from "./serve.js";

const MiB = 1024 * 1024;

/**
 * @param {import("@playwright/test").Page} page
 * @param {string} name
 */
const shot = (page, name) => page.screenshot({ path: test.info().outputPath(name) });

/**
 * Opens the migration dialog on a list row and points it at a folder.
 * @param {import("@playwright/test").Page} page
 * @param {string} name
 * @param {string} folder
 */
async function migrateDialogTo(page, name, folder) {
  await page.locator("#list .lv-row", { hasText: name }).click({ button: "right" });
  await page.locator("#ctx .ctx-item", { hasText: "迁移此目录（符号链接）…" }).click();
  await page.locator("#mig-pick").click();
  await page.locator("#mig-folder").fill(folder);
  await page.locator("#mig-folder").press("Enter");
  await expect(page.locator("#mig-check .mig-line.ok")).toHaveText(/（跨卷：复制 → 校验 → 切换/);
}

/** @param {string} dir */
const du = (dir) => Number(execFileSync("du", ["-sb", dir]).toString().split("\t")[0]);

/**
 * The logical size the page holds for a path, or null when it holds none.
 * @param {import("@playwright/test").Page} page
 * @param {string} p
 */
const pageSize = (page, p) =>
  page.evaluate(async (p) => {
    const { nodeOf } = await import("/state.js");
    return nodeOf(p)?.s ?? null;
  }, p);

test("a folder moved to another file system is undone from its context menu after a reload", async ({
  page,
}) => {
  test.skip(!canMountVolume, NO_VOLUME);
  test.setTimeout(120_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-undo-later-"));
  const volume = await mountOtherVolume();
  const serve = await startServe();
  try {
    const src = path.join(root, "proj");
    await mkdir(path.join(src, "src", "deep"), { recursive: true });
    await writeFile(path.join(src, "big.bin"), Buffer.alloc(12 * MiB, 3));
    await writeFile(path.join(src, "README.md"), "# proj\n".repeat(300));
    for (let i = 0; i < 40; i++) {
      await writeFile(path.join(src, "src", `m${i}.c`), Buffer.alloc(3000 + i * 17, 97 + (i % 26)));
    }
    await writeFile(path.join(src, "src", "deep", "data.bin"), Buffer.alloc(2 * MiB + 5, 11));
    await mkdir(path.join(root, "keep"));
    await writeFile(path.join(root, "keep", "stay.bin"), Buffer.alloc(MiB, 1));
    const before = treeContents(src);
    const dest = path.join(volume.dir, "proj");

    await page.goto(serve.url);
    // The scan is saved before the move: the reload shows the folder as that scan found it.
    const cacheSaved = bridgeReply(page, "write_scan_cache");
    await scanAndList(page, root);
    await cacheSaved;
    await migrateDialogTo(page, "proj", volume.dir);
    await page.locator("#mig-start").click();
    await expect(page.locator("#mig-stage")).toHaveText("✓ 迁移完成：原路径已是指向新位置的符号链接", {
      timeout: 60_000,
    });
    await page.locator("#mig-close").click();
    await expect(page.locator("#mig-mask")).toBeHidden();
    expect((await lstat(src)).isSymbolicLink()).toBe(true);

    // Days later, as far as the page knows: a fresh page on the saved scan.
    await page.reload();
    await expect(page.locator("#status")).toHaveText(/^已恢复上次扫描结果/);
    await expect(page.locator("#splash")).toHaveCount(0);
    await page.locator("#views button[data-view='list']").click();
    const row = page.locator("#list .lv-row", { hasText: "proj" });
    await expect(row.locator(".ic")).toHaveText("📦");
    await expect(row.locator(".moved-to")).toHaveText("→ " + dest);
    await shot(page, "moved-row.png");

    await page.locator("#views button[data-view='treemap']").click();
    await page.locator(`.cell[data-path="${src}"]`).hover();
    await expect(page.locator("#tip .tip-moved")).toHaveText("→ " + dest);
    await expect(page.locator("#tip")).toContainText("已迁移的目录（此处为符号链接）");
    await shot(page, "moved-tooltip.png");

    await page.locator("#foot-migrations").click();
    await expect(page.locator("#mh-list .mh-row")).toHaveCount(1);
    await expect(page.locator("#mh-list .mh-dest")).toHaveText("→ " + dest);
    await shot(page, "records.png");
    await page.locator("#mh-close").click();

    // A new count finds a link in the folder's place; it stays the moved folder.
    await page.locator("#rescan-btn").click();
    await expect(page.locator("#status")).toHaveText(/^扫描完成/, { timeout: 60_000 });
    await page.locator("#views button[data-view='list']").click();
    await expect(row.locator(".moved-to")).toHaveText("→ " + dest);
    await expect(row.locator(".ic")).toHaveText("📦");
    await expect(row).toContainText(/\d+ B/);
    await shot(page, "moved-row-rescanned.png");

    await row.click({ button: "right" });
    await expect(page.locator("#ctx .ctx-item", { hasText: "迁移此目录" })).toHaveCount(0);
    await page.locator("#ctx .ctx-item", { hasText: "撤销迁移…" }).click();
    await expect(page.locator("#mig-mask")).toBeVisible();
    await expect(page.locator("#mig-src")).toHaveText(new RegExp("^" + src + " {2}· {2}\\d"));
    await expect(page.locator("#mig-dest")).toHaveText(dest);
    await expect(page.locator("#mig-start")).toBeHidden();
    await expect(page.locator("#mig-to-row")).toBeHidden();
    await expect(page.locator("#mig-undo")).toBeEnabled();
    await shot(page, "undo-dialog.png");
    await page.locator("#mig-undo").click();
    await expect(page.locator("#mig-stage")).toHaveText("✓ 撤销完成：数据已回到原位，目标侧已清理", {
      timeout: 60_000,
    });
    await expect(page.locator("#mig-close")).toBeEnabled();
    await expect(page.locator("#mig-undo")).toBeHidden();
    await shot(page, "undone.png");
    await page.locator("#mig-close").click();

    expect((await lstat(src)).isDirectory()).toBe(true);
    expect(treeContents(src)).toBe(before);
    await expect(lstat(dest)).rejects.toThrow();

    // Counted anew without a rescan: the folder, and the scope above it, as du counts them.
    await expect.poll(() => pageSize(page, src), { timeout: 30_000 }).toBe(du(src));
    await expect.poll(() => pageSize(page, root)).toBe(du(root));
    await expect(row.locator(".ic")).toHaveText("📁");
    await expect(row.locator(".moved-to")).toHaveCount(0);
    await expect(page.locator("#list")).not.toContainText("未统计完");
    await page.locator("#foot-migrations").click();
    await expect(page.locator("#mh-list .mh-row")).toHaveCount(0);
  } finally {
    await serve.stop();
    await volume.remove();
    await rm(root, { recursive: true, force: true });
  }
});

test("a move stopped by a file it cannot remove is announced after a reload and rolled back", async ({
  page,
}) => {
  test.skip(!canMountVolume, NO_VOLUME);
  test.setTimeout(120_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-interrupted-"));
  const volume = await mountOtherVolume();
  const serve = await startServe();
  const src = path.join(root, "data");
  const stuck = path.join(src, "lib", "m3.c");
  try {
    await mkdir(path.join(src, "lib"), { recursive: true });
    for (let i = 0; i < 12; i++) {
      await writeFile(path.join(src, "lib", `m${i}.c`), Buffer.alloc(5000 + i, 65 + i));
    }
    await writeFile(path.join(src, "blob.bin"), Buffer.alloc(3 * MiB, 7));
    const before = treeContents(src);
    const dest = path.join(volume.dir, "data");

    await page.goto(serve.url);
    await scanAndList(page, root);
    await migrateDialogTo(page, "data", volume.dir);
    // Held as a program would hold it: the switch removes everything else and stops.
    execFileSync("chattr", ["+i", stuck]);
    await page.locator("#mig-start").click();
    await expect(page.locator("#mig-locked")).toBeVisible({ timeout: 60_000 });
    await page.locator("#mig-close").click();
    const notice = page.locator("#mig-notice");
    await expect(notice).toBeVisible();
    await expect(page.locator("#mig-notice-text")).toHaveText("上次迁移未完成：" + src + " → " + dest);

    await page.reload();
    await expect(page.locator("#splash")).toHaveCount(0);
    await expect(page.locator("#mig-notice-text")).toHaveText("上次迁移未完成：" + src + " → " + dest);
    await shot(page, "notice.png");
    await page.locator("#mig-notice-open").click();
    await expect(page.locator("#mig-mask")).toBeVisible();
    await expect(page.locator("#mig-check")).toContainText("上次迁移未完成，可继续或撤销");
    await expect(page.locator("#mig-dest")).toHaveText(dest);
    await expect(page.locator("#mig-start")).toBeHidden();
    await expect(page.locator("#mig-pick")).toBeHidden();
    await expect(page.locator("#mig-resume")).toHaveText("继续完成");
    await expect(page.locator("#mig-rollback")).toHaveText("回滚");
    await shot(page, "interrupted.png");

    // Rolling back an interrupted migration is its undo, from where it stopped.
    execFileSync("chattr", ["-i", stuck]);
    const sent = bridgeReply(page, "migrate_undo");
    await page.locator("#mig-rollback").click();
    expect(JSON.parse((await sent).request().postData() ?? "{}")).toMatchObject({
      cmd: "migrate_undo",
      args: { src, destRoot: volume.dir },
    });
    await expect(page.locator("#mig-stage")).toHaveText(/^✓ 撤销完成/, { timeout: 60_000 });
    await page.locator("#mig-close").click();
    await expect(notice).toBeHidden();
    expect((await lstat(src)).isDirectory()).toBe(true);
    expect(treeContents(src)).toBe(before);
    await expect(lstat(dest)).rejects.toThrow();
    await expect.poll(() => pageSize(page, src), { timeout: 30_000 }).toBe(du(src));
  } finally {
    try {
      execFileSync("chattr", ["-i", stuck], { stdio: "ignore" });
    } catch {
      // Never made immutable, or gone.
    }
    await serve.stop();
    await volume.remove();
    await rm(root, { recursive: true, force: true });
  }
});
