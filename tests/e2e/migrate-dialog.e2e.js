// End to end: the migration dialog as a user drives it. Right-click a directory, pick a
// target folder, read the pre-check, start, watch the progress, undo; a locked file stops
// the switch until the user frees it and retries. The page's totals follow each move.
import { execFileSync } from "node:child_process";
import { lstat, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { treeContents } from "./measure.js";
import { NO_VOLUME, canMountVolume, mountOtherVolume } from "./other-volume.js";
import { chooseDirectory, scanAndList, scanToEnd, startServe } from "./serve.js";

const KiB = 1024;
const MiB = 1024 * KiB;

/**
 * A tree with real bytes (a copy of holes would take no time): a few large files that keep
 * the copy going long enough to be seen, and a directory of small ones.
 * @param {string} dir
 * @param {number} large how many 48 MiB files
 */
async function buildProject(dir, large) {
  await mkdir(path.join(dir, "src", "lib"), { recursive: true });
  await mkdir(path.join(dir, "assets"), { recursive: true });
  await writeFile(path.join(dir, "notes.txt"), "migrate me\n".repeat(1000));
  for (let i = 0; i < large; i++) {
    await writeFile(path.join(dir, "assets", `pack${i}.bin`), Buffer.alloc(48 * MiB, 17 + i));
  }
  for (let i = 0; i < 300; i++) {
    await writeFile(path.join(dir, "src", "lib", `mod${i}.c`), Buffer.alloc(4 * KiB + i, 65 + (i % 26)));
  }
}

/**
 * Opens the dialog from a list row's context menu.
 * @param {import("@playwright/test").Page} page
 * @param {string} name
 */
async function openDialog(page, name) {
  await page.locator("#list .lv-row", { hasText: name }).first().click({ button: "right" });
  await page.locator("#ctx .ctx-item", { hasText: "迁移此目录（符号链接）…" }).click();
  await expect(page.locator("#mig-mask")).toBeVisible();
}

/**
 * Types a target folder into the browser host's folder field.
 * @param {import("@playwright/test").Page} page
 * @param {string} folder
 */
async function pickFolder(page, folder) {
  await page.locator("#mig-pick").click();
  await page.locator("#mig-folder").fill(folder);
  await page.locator("#mig-folder").press("Enter");
}

/**
 * The summary's total, "根目录总计 {size}（占用 {allocated}）".
 * @param {import("@playwright/test").Page} page
 */
const rootTotal = async (page) => (await page.locator("#summary").innerText()).split(" · ")[0];

/**
 * Waits until the summary's total reads as given.
 * @param {import("@playwright/test").Page} page
 * @param {string} total
 */
const expectTotal = (page, total) => expect.poll(() => rootTotal(page)).toBe(total);

/**
 * @param {import("@playwright/test").Page} page
 * @param {string} name
 */
const shot = (page, name) => page.screenshot({ path: test.info().outputPath(name) });

test("a directory moves to another file system from the dialog and comes back", async ({ page }) => {
  test.skip(!canMountVolume, NO_VOLUME);
  test.setTimeout(120_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-migrate-dialog-"));
  // Room for the six large files and the directory that takes the name first.
  const volume = await mountOtherVolume(512);
  const other = volume.dir;
  const serve = await startServe();
  try {
    const src = path.join(root, "Projects");
    await buildProject(src, 6);
    await mkdir(path.join(root, "Keep"));
    await writeFile(path.join(root, "Keep", "stay.bin"), Buffer.alloc(3 * MiB, 1));
    const taken = path.join(other, "taken");
    await mkdir(path.join(taken, "Projects"), { recursive: true });
    const before = treeContents(src);

    await page.goto(serve.url);
    await scanAndList(page, root);
    const totalBefore = await rootTotal(page);
    await openDialog(page, "Projects");
    await expect(page.locator("#mig-src")).toHaveText(new RegExp("^" + src + " {2}· {2}\\d"));
    await expect(page.locator("#mig-vol option").first()).toHaveText(/^\/ {2}\S+ {2}剩余 /);

    // An existing target is a blocker; the same source to a free folder is fine.
    await pickFolder(page, taken + "/");
    await expect(page.locator("#mig-dest")).toHaveText(path.join(taken, "Projects"));
    await expect(page.locator("#mig-check .mig-line.err")).toHaveText(
      "⛔ 目标位置已存在：" + path.join(taken, "Projects"),
    );
    await expect(page.locator("#mig-check .mig-card-title")).toHaveText("💡 无法自动迁移？");
    await expect(page.locator("#mig-start")).toHaveText("不可迁移");
    await expect(page.locator("#mig-start")).toBeDisabled();

    await pickFolder(page, other);
    await expect(page.locator("#mig-check .mig-line.ok")).toHaveText(
      /^✓ 可以迁移：\d+\.\d MB · 307 个文件 （跨卷：复制 → 校验 → 切换，全程可断点续传）$/,
    );
    await expect(page.locator("#mig-free")).toHaveText(/^目标剩余 \d/);
    await expect(page.locator("#mig-start")).toHaveText("开始迁移");
    await shot(page, "check.png");

    await page.locator("#mig-start").click();
    await expect(page.locator("#mig-stop")).toBeVisible();
    await expect(page.locator("#mig-close")).toBeDisabled();
    await page.waitForFunction(
      () =>
        /^(复制|校验|切换)… /.test(
          /** @type {any} */ (globalThis).document.getElementById("mig-stage")?.textContent ?? "",
        ),
      undefined,
      { polling: "raf" },
    );
    await shot(page, "progress.png");
    await expect(page.locator("#mig-stage")).toHaveText("✓ 迁移完成：原路径已是指向新位置的符号链接", {
      timeout: 60_000,
    });
    await expect(page.locator("#mig-bar")).toHaveClass(/\bok\b/);
    await expect(page.locator("#mig-stop")).toBeHidden();
    await expect(page.locator("#mig-start")).toBeHidden();
    await expect(page.locator("#mig-rescan")).toBeVisible();
    await expect(page.locator("#mig-undo")).toBeEnabled();
    await expect(page.locator("#mig-close")).toBeEnabled();
    await shot(page, "done.png");

    expect((await lstat(src)).isSymbolicLink()).toBe(true);
    expect(treeContents(path.join(other, "Projects"))).toBe(before);
    // The moved tree's size left the totals without a rescan, as a rescan finds them.
    await expect.poll(() => rootTotal(page)).not.toBe(totalBefore);
    const totalMoved = await rootTotal(page);

    await page.locator("#mig-undo").click();
    await expect(page.locator("#mig-stage")).toHaveText("✓ 撤销完成：数据已回到原位，目标侧已清理", {
      timeout: 60_000,
    });
    await expect(page.locator("#mig-undo")).toBeHidden();
    expect((await lstat(src)).isDirectory()).toBe(true);
    expect(treeContents(src)).toBe(before);
    await expect(lstat(path.join(other, "Projects"))).rejects.toThrow();
    await expectTotal(page, totalBefore);

    // "重新扫描" closes the dialog and rescans the scope: the same totals.
    await page.locator("#mig-rescan").click();
    await expect(page.locator("#mig-mask")).toBeHidden();
    await expect(page.locator("#status")).toHaveText(/^扫描完成/, { timeout: 60_000 });
    await expectTotal(page, totalBefore);
    expect(totalMoved).toBe("根目录总计 3.0 MB（占用 3.0 MB）");
  } finally {
    await serve.stop();
    await volume.remove();
    await rm(root, { recursive: true, force: true });
  }
});

test("a file that cannot be removed stops the switch, or an undo's clean-up, until the user frees it and retries", async ({
  page,
}) => {
  test.skip(process.getuid?.() !== 0, "making a file immutable (chattr +i) needs root");
  test.skip(!canMountVolume, NO_VOLUME);
  test.setTimeout(120_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-migrate-locked-"));
  const volume = await mountOtherVolume();
  const other = volume.dir;
  const serve = await startServe();
  const stuck = path.join(root, "Projects", "src", "lib", "mod7.c");
  const stuckThere = path.join(other, "Projects", "src", "lib", "mod7.c");
  try {
    const src = path.join(root, "Projects");
    await buildProject(src, 1);
    const before = treeContents(src);

    await page.goto(serve.url);
    await scanAndList(page, root);
    await openDialog(page, "Projects");
    await pickFolder(page, other);
    await expect(page.locator("#mig-start")).toHaveText("开始迁移");
    // Made undeletable after the pre-check, as a program holding it would be.
    execFileSync("chattr", ["+i", stuck]);
    await page.locator("#mig-start").click();

    await expect(page.locator("#mig-locked")).toBeVisible({ timeout: 60_000 });
    await expect(page.locator("#mig-locked .mig-line.err")).toHaveText(/^⛔ /);
    await expect(page.locator("#mig-locked .mig-card-title")).toHaveText(
      "💡 文件被程序占用 —— 关闭程序后重试",
    );
    await expect(page.locator("#mig-locked .mig-paths")).toContainText(stuck);
    await expect(page.locator("#mig-start")).toHaveText("重试");
    await expect(page.locator("#mig-start")).toBeEnabled();
    await expect(page.locator("#mig-stop")).toBeHidden();
    // Part of the source may be gone: the undo, which brings it back from the copy, is offered.
    await expect(page.locator("#mig-undo")).toBeEnabled();
    await shot(page, "locked.png");
    expect(await readFile(stuck)).toEqual(Buffer.alloc(4 * KiB + 7, 65 + 7));

    execFileSync("chattr", ["-i", stuck]);
    await page.locator("#mig-start").click();
    await expect(page.locator("#mig-stage")).toHaveText("✓ 迁移完成：原路径已是指向新位置的符号链接", {
      timeout: 60_000,
    });
    await expect(page.locator("#mig-locked")).toBeHidden();
    expect((await lstat(src)).isSymbolicLink()).toBe(true);
    expect(treeContents(path.join(other, "Projects"))).toBe(before);

    // The undo's clean-up meets a file it cannot remove: its end, and "重试" undoes again.
    execFileSync("chattr", ["+i", stuckThere]);
    await page.locator("#mig-undo").click();
    await expect(page.locator("#mig-locked")).toBeVisible({ timeout: 60_000 });
    await expect(page.locator("#mig-locked .mig-paths")).toContainText(stuckThere);
    await expect(page.locator("#mig-start")).toHaveText("重试");
    await expect(page.locator("#mig-undo")).toBeHidden();
    await expect(page.locator("#mig-close")).toBeEnabled();
    await shot(page, "undo-locked.png");
    expect(treeContents(src)).toBe(before);
    execFileSync("chattr", ["-i", stuckThere]);
    await page.locator("#mig-start").click();
    await expect(page.locator("#mig-stage")).toHaveText(/^✓ 撤销完成/, { timeout: 60_000 });
    expect((await lstat(src)).isDirectory()).toBe(true);
    expect(treeContents(src)).toBe(before);
    await expect(lstat(path.join(other, "Projects"))).rejects.toThrow();
  } finally {
    for (const file of [stuck, stuckThere]) {
      try {
        execFileSync("chattr", ["-i", file], { stdio: "ignore" });
      } catch {
        // Gone with its tree.
      }
    }
    await serve.stop();
    await volume.remove();
    await rm(root, { recursive: true, force: true });
  }
});

test("a move within a restored scan's scope shows the directory at its new place", async ({ page }) => {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-migrate-within-"));
  const serve = await startServe();
  try {
    await buildProject(path.join(root, "old", "Projects"), 1);
    await mkdir(path.join(root, "new"));

    // A reload shows the saved scan, which nothing watches: the page alone follows the move.
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await scanToEnd(page);
    const totalBefore = await rootTotal(page);
    await page.reload();
    await expect(page.locator("#status")).toHaveText(/^已恢复上次扫描结果/);
    await expect(page.locator("body")).not.toHaveClass(/\bwatching\b/);
    await page.locator("#views button[data-view='list']").click();
    await page.locator("#list .lv-row", { hasText: "old" }).dblclick();
    const row = page.locator("#list .lv-row", { hasText: "Projects" });
    await expect(row).toContainText(/\d\.\d MB/);
    const sizesBefore = /** @type {string[]} */ ((await row.innerText()).match(/\d+\.\d MB/))[0];
    await openDialog(page, "Projects");
    await pickFolder(page, path.join(root, "new"));
    await expect(page.locator("#mig-check .mig-line.ok")).toHaveText(/（同卷：rename 瞬时完成）$/);
    await page.locator("#mig-start").click();
    await expect(page.locator("#mig-stage")).toHaveText(/^✓ 迁移完成/);
    await page.locator("#mig-close").click();
    await expect(page.locator("#mig-mask")).toBeHidden();

    // The old place holds only a link, shown as the moved folder; the new one holds the tree;
    // the scope's total is the same.
    await expectTotal(page, totalBefore);
    await expect(row.locator(".ic")).toHaveText("📦");
    await expect(row.locator(".moved-to")).toHaveText("→ " + path.join(root, "new", "Projects"));
    await expect(row).not.toContainText(sizesBefore);
    await page.locator("#bar .crumb", { hasText: "⬅ 返回" }).click();
    await expect(page.locator("#list .lv-row", { hasText: "old" })).not.toContainText(sizesBefore);
    await page.locator("#list .lv-row", { hasText: "new" }).dblclick();
    await expect(row).toContainText(sizesBefore);
  } finally {
    await serve.stop();
    await rm(root, { recursive: true, force: true });
  }
});
