// End to end: the test plays the assistant. It reads the scan over the channel, posts a
// proposal with a migration and a clean-up, and the user confirms it in the panel; the page
// carries both out with its own engines and the assistant reads the outcome.
import { lstat, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { treeContents } from "./measure.js";
import { NO_VOLUME, canMountVolume, mountOtherVolume } from "./other-volume.js";
import { channelInfo, chooseDirectory, makeDataHome, scanToEnd, startServe } from "./serve.js";

const MiB = 1024 * 1024;

/**
 * @param {import("@playwright/test").Page} page
 * @param {string} name
 */
const shot = (page, name) => page.screenshot({ path: test.info().outputPath(name) });

test("a proposal posted over the channel is confirmed in the panel and carried out", async ({ page }) => {
  test.skip(!canMountVolume, NO_VOLUME);
  test.setTimeout(120_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-ai-proposal-"));
  const volume = await mountOtherVolume();
  const other = volume.dir;
  const home = await makeDataHome();
  const serve = await startServe(home);
  try {
    const projects = path.join(root, "Projects");
    await mkdir(path.join(projects, "src"), { recursive: true });
    await writeFile(path.join(projects, "data.bin"), Buffer.alloc(16 * MiB, 7));
    await writeFile(path.join(projects, "src", "main.c"), "int main(void) { return 0; }\n");
    const cache = path.join(root, "old-cache");
    await mkdir(cache);
    await writeFile(path.join(cache, "blob.tmp"), Buffer.alloc(12 * MiB, 9));
    const before = treeContents(projects);

    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await scanToEnd(page);
    // The user opens the AI dialog and hands its instruction to the assistant.
    await page.locator("#ai-bar-btn").click();
    await expect(page.locator("#ai-ch-status")).toHaveText("🔌 已就绪 · 读取已有结果");
    await page.locator("#ai-inst-view summary").click();
    await shot(page, "ai-dialog.png");
    const instruction = (await page.locator("#ai-inst-text").textContent()) ?? "";
    await page.locator("#ai-x").click();

    // The assistant follows it: start the scan, wait until the data is ready, read the list.
    const token = /** @type {RegExpMatchArray} */ (instruction.match(/X-Vastmere-Token: ([0-9a-f]{32})/))[1];
    const channel = /** @type {RegExpMatchArray} */ (instruction.match(/http:\/\/127\.0\.0\.1:\d+/))[0];
    const headers = { "X-Vastmere-Token": token };
    const urlOf = (/** @type {RegExp} */ pattern) =>
      /** @type {RegExpMatchArray} */ (instruction.match(pattern))[1];
    const startBody = /** @type {RegExpMatchArray} */ (instruction.match(/--data-binary '([^']*)'/))[1];
    expect(JSON.parse(startBody)).toMatchObject({ roots: [root], policy: "refresh" });
    const started = await fetch(channel + "/api/scan", { method: "POST", headers, body: startBody });
    expect(started.status).toBe(202);
    const { scanId } = await started.json();
    const statusUrl = urlOf(/"(http:[^"]*\/api\/status\?[^"]*)"/);
    await expect
      .poll(async () => (await fetch(statusUrl, { headers })).json(), { timeout: 60_000 })
      .toMatchObject({ scanId, scanState: "completed", ready: true });
    const flat = await (await fetch(urlOf(/"(http:[^"]*\/api\/tree\?[^"]*flat=1)"/), { headers })).text();
    // Nothing here reaches the instruction's 100 MB; the header carries the total.
    expect(flat.split("\n")[0]).toMatch(
      new RegExp(`^# ${root} 按大小降序 .* 根合计=28\\.0MB · depth=4 min=100\\.0MB · 0 项$`),
    );
    await expect(page.locator("#status")).toHaveText(/^扫描完成/);

    const proposal = {
      summary: "把项目搬到另一块盘，清掉旧缓存",
      items: [
        { action: "migrate", src: projects, dest_root: other, reason: "体积大、可迁移" },
        { action: "cleanup", src: cache, reason: "可再生的缓存" },
        { action: "cleanup", src: "/", reason: "不该出现的建议" },
        { action: "note", src: path.join(root, "notes"), reason: "到软件里改存储位置" },
      ],
    };
    const posted = await fetch(channel + "/api/proposal", {
      method: "POST",
      headers,
      body: JSON.stringify(proposal),
    });
    expect(posted.status).toBe(200);
    const { id } = await posted.json();

    // The panel opens with every item; a clean-up is not ticked until the user ticks it,
    // and a volume root cannot be ticked at all.
    await expect(page.locator("#prop-mask")).toBeVisible();
    await expect(page.locator("#prop-summary")).toHaveText(proposal.summary);
    await expect(page.locator("#prop-scope")).toHaveText("【/】");
    const rows = page.locator("#prop-list .prop-row");
    await expect(rows).toHaveCount(4);
    await expect(rows.nth(0).locator("input[type=checkbox]")).toBeChecked();
    await expect(rows.nth(1).locator("input[type=checkbox]")).not.toBeChecked();
    await expect(rows.nth(1).locator(".prop-size")).toHaveText("12.0 MB");
    await expect(rows.nth(2).locator("input[type=checkbox]")).toBeDisabled();
    await expect(rows.nth(3).locator("input[type=checkbox]")).toHaveCount(0);
    await expect(page.locator("#prop-run")).toHaveText("执行选中项（1 迁移）");
    await rows.nth(1).locator("input[type=checkbox]").check();
    await expect(page.locator("#prop-run")).toHaveText("执行选中项（1 迁移 · 1 清理）");
    await shot(page, "proposal-panel.png");

    // The trash is asked about in the page first.
    await page.locator("#prop-run").click();
    await expect(page.locator("#prop-ask-body")).toContainText("将移入回收站：1 项，共 12.0 MB");
    await expect(page.locator("#prop-ask-paths li")).toHaveText([cache]);
    await page.locator("#prop-ask-ok").click();
    await expect(page.locator("#prop-progress")).toHaveText(
      "完成：✓ 2 成功 · ⛔ 0 失败（结果已回传，AI 可经 /api/proposal 查询）",
      { timeout: 60_000 },
    );
    await expect(rows.nth(0).locator(".prop-status")).toHaveText("✓ 迁移完成 · 建议先验证相关软件可用");
    await expect(rows.nth(1).locator(".prop-status")).toHaveText("🗑 已移入回收站（可在回收站还原）");
    await expect(page.locator("#prop-fab")).toBeHidden();
    await expect(page.locator("#prop-run")).toHaveText("执行选中的迁移");
    await shot(page, "proposal-done.png");

    // On disk: a link at the old place, the data whole at the new one, the cache in the trash.
    expect((await lstat(projects)).isSymbolicLink()).toBe(true);
    expect(treeContents(path.join(other, "Projects"))).toBe(before);
    await expect(lstat(cache)).rejects.toThrow();
    const trashed = await readFile(path.join(home, "Trash", "files", "old-cache", "blob.tmp"));
    expect(trashed.length).toBe(12 * MiB);

    // The assistant reads the outcome.
    const outcome = await (await fetch(`${channel}/api/proposal?id=${id}`, { headers })).json();
    expect(outcome.status).toBe("done");
    expect(outcome.results).toEqual([
      { dest: path.join(other, "Projects"), ok: true, src: projects },
      { action: "recycled", ok: true, src: cache },
    ]);

    // Undone from its row, the directory is back; the proposal stays done and says so.
    await rows.nth(0).getByRole("button", { name: "↩ 撤销迁移" }).click();
    await expect(rows.nth(0).locator(".prop-status")).toHaveText(
      "↩ 撤销完成：数据已回到原位（目标侧已清理）",
      {
        timeout: 60_000,
      },
    );
    expect((await lstat(projects)).isDirectory()).toBe(true);
    expect(treeContents(projects)).toBe(before);
    await expect
      .poll(async () => (await fetch(`${channel}/api/proposal?id=${id}`, { headers })).json())
      .toMatchObject({
        status: "done",
        results: [{ ok: true }, { ok: true }, { action: "undo", ok: true, src: projects }],
      });
  } finally {
    await serve.stop();
    await volume.remove();
    await rm(home, { recursive: true, force: true });
    await rm(root, { recursive: true, force: true });
  }
});

test("proposals for two scopes wait side by side; closing keeps one, ignoring rejects it", async ({
  page,
}) => {
  const home = await makeDataHome();
  const serve = await startServe(home);
  try {
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    const info = await channelInfo(page);
    const post = async (/** @type {unknown} */ body) => {
      const reply = await fetch(`http://127.0.0.1:${info.port}/api/proposal`, {
        method: "POST",
        headers: { "X-Vastmere-Token": info.token },
        body: JSON.stringify(body),
      });
      return /** @type {{ id: string }} */ (await reply.json());
    };
    const absolute = await post({ summary: "甲", items: [{ action: "note", src: "/vastmere-nowhere/a" }] });
    await expect(page.locator("#prop-summary")).toHaveText("甲");
    const relative = await post({ summary: "乙", items: [{ action: "note", src: "docs/b" }] });
    // The second waits behind the badge and a tab; the one on screen stays.
    await expect(page.locator("#prop-tabs button")).toHaveText(["/（1项）", "通用（1项）"]);
    await expect(page.locator("#prop-count")).toHaveText("2");
    await expect(page.locator("#prop-notice")).toBeVisible();
    await expect(page.locator("#prop-summary")).toHaveText("甲");

    await page.locator("#prop-x").click();
    await expect(page.locator("#prop-mask")).toBeHidden();
    await page.locator("#prop-fab").click();
    await expect(page.locator("#prop-summary")).toHaveText("乙");
    await page.locator("#prop-ignore").click();
    await expect(page.locator("#prop-mask")).toBeHidden();
    await expect(page.locator("#prop-count")).toHaveText("");
    await expect(page.locator("#prop-fab")).toBeVisible();

    const read = async (/** @type {string} */ id) =>
      (
        await fetch(`http://127.0.0.1:${info.port}/api/proposal?id=${id}`, {
          headers: { "X-Vastmere-Token": info.token },
        })
      ).json();
    expect(await read(relative.id)).toMatchObject({ status: "rejected", results: [] });
    expect(await read(absolute.id)).toMatchObject({ status: "pending" });

    // A reload shows the one still pending.
    await page.reload();
    await expect(page.locator("#prop-summary")).toHaveText("甲", { timeout: 10_000 });
  } finally {
    await serve.stop();
    await rm(home, { recursive: true, force: true });
  }
});

test("a clean-up item's own trash button asks in the page first and reports at once", async ({ page }) => {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-ai-cleanup-"));
  const home = await makeDataHome();
  const serve = await startServe(home);
  try {
    const cache = path.join(root, "build-cache");
    await mkdir(cache);
    await writeFile(path.join(cache, "objects.pack"), Buffer.alloc(11 * MiB, 4));
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await scanToEnd(page);
    const info = await channelInfo(page);
    const channel = `http://127.0.0.1:${info.port}`;
    const headers = { "X-Vastmere-Token": info.token };
    const posted = await fetch(channel + "/api/proposal", {
      method: "POST",
      headers,
      body: JSON.stringify({ summary: "清缓存", items: [{ action: "cleanup", src: cache }] }),
    });
    const { id } = await posted.json();
    const row = page.locator("#prop-list .prop-row").first();
    await row.getByRole("button", { name: "🗑 移入回收站" }).click();
    await expect(page.locator("#prop-ask-title")).toHaveText("移入回收站？");
    await expect(page.locator("#prop-ask-body")).toContainText("将移入回收站：1 项，共 11.0 MB");
    await expect(page.locator("#prop-ask-paths li")).toHaveText([cache]);
    await page.locator("#prop-ask-cancel").click();
    await expect(page.locator("#prop-ask-mask")).toBeHidden();
    expect((await lstat(cache)).isDirectory()).toBe(true);

    await row.getByRole("button", { name: "🗑 移入回收站" }).click();
    await page.locator("#prop-ask-ok").click();
    await expect(row.locator(".prop-status")).toHaveText("🗑 已移入回收站（可在回收站还原）");
    await expect(lstat(cache)).rejects.toThrow();
    // The row's report goes to the channel right after the row shows it.
    await expect
      .poll(async () => (await fetch(`${channel}/api/proposal?id=${id}`, { headers })).json())
      .toMatchObject({
        status: "pending",
        results: [{ action: "recycled", ok: true, src: cache }],
      });
  } finally {
    await serve.stop();
    await rm(home, { recursive: true, force: true });
    await rm(root, { recursive: true, force: true });
  }
});
