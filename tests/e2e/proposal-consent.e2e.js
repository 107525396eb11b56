// End to end: the proposal panel acts only on what the user saw and chose. A proposal that
// arrives while another is on screen waits; migrations the app would refuse arrive
// unticked; the trash is asked about in the page first; a proposal of thousands of items
// shows at once; and what the panel carries out is written to the session log.
import { lstat, mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { NO_VOLUME, canMountVolume, mountOtherVolume } from "./other-volume.js";
import { channelInfo, chooseDirectory, makeDataHome, scanToEnd, startServe } from "./serve.js";

const MiB = 1024 * 1024;

/**
 * Posts proposals to the real channel, as the assistant does.
 * @param {import("@playwright/test").Page} page
 */
async function assistant(page) {
  const info = await channelInfo(page);
  const base = `http://127.0.0.1:${info.port}/api/proposal`;
  const headers = { "X-Vastmere-Token": info.token };
  return {
    /** @param {unknown} body */
    async post(body) {
      const reply = await fetch(base, { method: "POST", headers, body: JSON.stringify(body) });
      expect(reply.status).toBe(200);
      return /** @type {string} */ ((await reply.json()).id);
    },
    /** @param {string} id */
    async read(id) {
      return (await fetch(`${base}?id=${id}`, { headers })).json();
    },
  };
}

/** @param {string} p */
const exists = (p) =>
  lstat(p).then(
    () => true,
    () => false,
  );

/**
 * A directory holding one file of the given size.
 * @param {string} dir
 * @param {number} bytes
 */
async function filledDir(dir, bytes) {
  await mkdir(dir, { recursive: true });
  await writeFile(path.join(dir, "blob.bin"), Buffer.alloc(bytes, 3));
}

/** @param {import("@playwright/test").Page} page */
async function openPage(page, /** @type {string} */ url) {
  await page.goto(url);
  await expect(page.locator("#splash")).toHaveCount(0);
}

test("a proposal arriving while another is on screen waits; the run acts on the one the user ticked", async ({
  page,
}) => {
  test.skip(!canMountVolume, NO_VOLUME);
  test.setTimeout(120_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-consent-swap-"));
  const volume = await mountOtherVolume();
  const home = await makeDataHome();
  const serve = await startServe(home);
  try {
    const cache = path.join(root, "old-cache");
    await filledDir(cache, 3 * MiB);
    const dest = path.join(root, "dest");
    await mkdir(dest);
    // The second proposal's source lies on another volume, so that it has a scope of its own.
    const project = path.join(volume.dir, "ProjectB");
    await filledDir(project, 2 * MiB);
    await openPage(page, serve.url);
    await chooseDirectory(page, root);
    await scanToEnd(page);
    const ai = await assistant(page);

    const first = await ai.post({ summary: "甲：清缓存", items: [{ action: "cleanup", src: cache }] });
    await expect(page.locator("#prop-summary")).toHaveText("甲：清缓存");
    const rows = page.locator("#prop-list .prop-row");
    await rows.first().locator("input[type=checkbox]").check();
    await expect(page.locator("#prop-run")).toHaveText("执行选中项（0 迁移 · 1 清理）");

    const second = await ai.post({
      summary: "乙：搬项目",
      items: [{ action: "migrate", src: project, dest_root: dest }],
    });
    // It waits behind the badge; the panel keeps what the user is looking at.
    await expect(page.locator("#prop-count")).toHaveText("2");
    await expect(page.locator("#prop-notice")).toHaveText("收到新的 AI 提案，可从右下角「📋」打开");
    await expect(page.locator("#prop-summary")).toHaveText("甲：清缓存");
    await expect(rows).toHaveCount(1);
    await expect(rows.first().locator(".prop-path")).toHaveText(cache);
    await expect(page.locator("#prop-run")).toHaveText("执行选中项（0 迁移 · 1 清理）");

    await page.locator("#prop-run").click();
    const ask = page.locator("#prop-ask-mask");
    await expect(ask).toBeVisible();
    await expect(page.locator("#prop-ask-body")).toContainText("将移入回收站：1 项，共 3.0 MB");
    await expect(page.locator("#prop-ask-paths li")).toHaveText([cache]);
    expect((await stat(project)).isDirectory()).toBe(true);
    expect(await exists(path.join(dest, "ProjectB"))).toBe(false);

    await page.locator("#prop-ask-cancel").click();
    await expect(ask).toBeHidden();
    expect((await stat(cache)).isDirectory()).toBe(true);
    await expect(rows.first().locator("input[type=checkbox]")).toBeChecked();

    await page.locator("#prop-run").click();
    await page.locator("#prop-ask-ok").click();
    await expect(rows.first().locator(".prop-status")).toHaveText("🗑 已移入回收站（可在回收站还原）", {
      timeout: 30_000,
    });
    expect(await exists(cache)).toBe(false);
    expect((await stat(project)).isDirectory()).toBe(true);
    expect(await exists(path.join(dest, "ProjectB"))).toBe(false);
    await expect.poll(async () => (await ai.read(first)).status).toBe("done");
    expect(await ai.read(second)).toMatchObject({ status: "pending", results: [] });

    // The waiting one is the user's to open.
    await expect(page.locator("#prop-count")).toHaveText("");
    await page.locator("#prop-fab").click();
    await expect(page.locator("#prop-summary")).toHaveText("乙：搬项目");
    await expect(page.locator("#prop-notice")).toBeHidden();
  } finally {
    await serve.stop();
    await volume.remove();
    await rm(home, { recursive: true, force: true });
    await rm(root, { recursive: true, force: true });
  }
});

test("migrations the app would refuse arrive unticked with the pre-check's reasons; a tick changed since asks again", async ({
  page,
}) => {
  test.setTimeout(90_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-consent-check-"));
  const home = await makeDataHome();
  const serve = await startServe(home);
  try {
    const project = path.join(root, "Project");
    await filledDir(project, MiB);
    const dest = path.join(root, "dest");
    await mkdir(dest);
    await openPage(page, serve.url);
    // The pre-checks' answers are held back until the test has seen the pending state.
    /** @type {() => void} */
    let release = () => {};
    const held = new Promise((r) => (release = () => r(undefined)));
    await page.route("**/bridge/invoke", async (route) => {
      if ((route.request().postData() ?? "").includes('"cmd":"migrate_check"')) await held;
      await route.continue();
    });
    const ai = await assistant(page);
    await ai.post({
      summary: "搬家",
      items: [
        { action: "migrate", src: "/etc", dest_root: "/dev/shm", reason: "系统目录" },
        { action: "migrate", src: project, dest_root: dest },
      ],
    });
    const rows = page.locator("#prop-list .prop-row");
    const run = page.locator("#prop-run");
    await expect(rows).toHaveCount(2);
    await expect(run).toHaveText("预检中…还剩 2 项");
    await expect(run).toBeDisabled();
    release();

    const blocked = rows.nth(0).locator("input[type=checkbox]");
    await expect(blocked).not.toBeChecked({ timeout: 30_000 });
    await expect(blocked).toBeDisabled();
    // The pre-check's blockers, each of them, joined as the migration dialog shows them.
    await expect(rows.nth(0).locator(".prop-status")).toHaveText(
      /^⛔ 系统目录（\/etc）不可迁移；目标位于内存文件系统（tmpfs），重启后内容会丢失(；|$)/,
    );
    await expect(rows.nth(1).locator("input[type=checkbox]")).toBeChecked();
    await expect(rows.nth(1).locator("input[type=checkbox]")).toBeEnabled();
    await expect(run).toHaveText("执行选中项（1 迁移）");
    await expect(run).toBeEnabled();

    // The pre-check changed the ticks after the panel showed them: the run asks again.
    await run.click();
    await expect(page.locator("#prop-ask-mask")).toBeVisible();
    await expect(page.locator("#prop-ask-body")).toContainText("勾选在你上次查看后有变化");
    await expect(page.locator("#prop-ask-body")).toContainText("将迁移：1 项");
    await page.locator("#prop-ask-cancel").click();
    expect((await lstat(project)).isDirectory()).toBe(true);

    // Ticked again by the user, it runs at once.
    await rows.nth(1).locator("input[type=checkbox]").uncheck();
    await rows.nth(1).locator("input[type=checkbox]").check();
    await run.click();
    await expect(page.locator("#prop-ask-mask")).toBeHidden();
    await expect(rows.nth(1).locator(".prop-status")).toHaveText("✓ 迁移完成 · 建议先验证相关软件可用", {
      timeout: 60_000,
    });
    expect((await lstat(project)).isSymbolicLink()).toBe(true);
    expect((await lstat("/etc")).isDirectory()).toBe(true);
  } finally {
    await serve.stop();
    await rm(home, { recursive: true, force: true });
    await rm(root, { recursive: true, force: true });
  }
});

test("a click already on its way when the panel appears does not run the proposal it shows", async ({
  page,
}) => {
  test.setTimeout(90_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-consent-arming-"));
  const home = await makeDataHome();
  const serve = await startServe(home);
  try {
    const project = path.join(root, "Project");
    await filledDir(project, MiB);
    const dest = path.join(root, "dest");
    await mkdir(dest);
    await openPage(page, serve.url);
    // The pre-check is held until the panel is up, so that the button comes alive at a
    // moment the test knows.
    /** @type {() => void} */
    let release = () => {};
    const held = new Promise((r) => (release = () => r(undefined)));
    await page.route("**/bridge/invoke", async (route) => {
      if ((route.request().postData() ?? "").includes('"cmd":"migrate_check"')) await held;
      await route.continue();
    });
    const ai = await assistant(page);
    await ai.post({ summary: "搬家", items: [{ action: "migrate", src: project, dest_root: dest }] });
    const run = page.locator("#prop-run");
    await expect(run).toBeVisible();
    const box = await run.boundingBox();
    if (!box) throw new Error("the run button has no box");
    release();
    await expect(run).toHaveText("执行选中项（1 迁移）");
    // The user's click lands the moment the panel has settled.
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForTimeout(1500);
    expect((await lstat(project)).isDirectory()).toBe(true);
    await expect(page.locator("#prop-progress")).toHaveText("");

    // A moment later the same click is the user's choice.
    await run.click();
    await expect(page.locator("#prop-list .prop-row .prop-status")).toHaveText(
      "✓ 迁移完成 · 建议先验证相关软件可用",
      { timeout: 60_000 },
    );
    expect((await lstat(project)).isSymbolicLink()).toBe(true);
  } finally {
    await serve.stop();
    await rm(home, { recursive: true, force: true });
    await rm(root, { recursive: true, force: true });
  }
});

test("clean-ups go to the trash only after one confirmation in the page, and every action is logged", async ({
  page,
}) => {
  test.setTimeout(120_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-consent-trash-"));
  const home = await makeDataHome();
  const serve = await startServe(home);
  try {
    const caches = ["c1", "c2", "c3", "c4", "c5", "c6", "c7"].map((n) => path.join(root, n));
    for (const c of caches) await filledDir(c, MiB);
    const project = path.join(root, "Project");
    await filledDir(project, MiB);
    const late = path.join(root, "Late");
    await filledDir(late, MiB);
    const dest = path.join(root, "dest");
    await mkdir(dest);
    /** @type {string[]} */
    const systemDialogs = [];
    page.on("dialog", (d) => {
      systemDialogs.push(d.message());
      void d.dismiss();
    });
    await openPage(page, serve.url);
    await chooseDirectory(page, root);
    await scanToEnd(page);
    const ai = await assistant(page);
    const id = await ai.post({
      summary: "整理",
      items: [
        { action: "migrate", src: project, dest_root: dest },
        { action: "migrate", src: late, dest_root: dest },
        ...caches.map((src) => ({ action: "cleanup", src, est_bytes: 1 })),
      ],
    });
    const rows = page.locator("#prop-list .prop-row");
    const run = page.locator("#prop-run");
    await expect(run).toHaveText("执行选中项（2 迁移）");
    // Its destination taken after the pre-check: the batch checks again and refuses it.
    await mkdir(path.join(dest, "Late"));
    for (let i = 2; i < 2 + caches.length; i++) await rows.nth(i).locator("input[type=checkbox]").check();
    await expect(run).toHaveText("执行选中项（2 迁移 · 7 清理）");

    await run.click();
    const ask = page.locator("#prop-ask-mask");
    await expect(ask).toBeVisible();
    // Sizes from the scan, not the assistant's estimate.
    await expect(page.locator("#prop-ask-body")).toContainText("将移入回收站：7 项，共 7.0 MB");
    await expect(page.locator("#prop-ask-paths li")).toHaveText(caches.slice(0, 5));
    await expect(page.locator("#prop-ask-more")).toHaveText("…及另外 2 项");
    await page.screenshot({ path: test.info().outputPath("trash-question.png") });
    await page.locator("#prop-ask-cancel").click();
    await expect(ask).toBeHidden();
    for (const c of caches) expect((await stat(c)).isDirectory()).toBe(true);
    expect((await lstat(project)).isDirectory()).toBe(true);
    await expect(run).toHaveText("执行选中项（2 迁移 · 7 清理）");

    await run.click();
    await page.locator("#prop-ask-ok").click();
    await expect(page.locator("#prop-progress")).toHaveText(
      "完成：✓ 8 成功 · ⛔ 1 失败（结果已回传，AI 可经 /api/proposal 查询）",
      { timeout: 60_000 },
    );
    for (const c of caches) {
      expect(await exists(c)).toBe(false);
      const trashed = await readFile(path.join(home, "Trash", "files", path.basename(c), "blob.bin"));
      expect(trashed.length).toBe(MiB);
    }
    expect((await lstat(project)).isSymbolicLink()).toBe(true);
    await expect(rows.nth(1).locator(".prop-status")).toHaveText(
      `⛔ 目标位置已存在：${path.join(dest, "Late")}`,
    );
    expect((await lstat(late)).isDirectory()).toBe(true);

    await rows.nth(0).getByRole("button", { name: "↩ 撤销迁移" }).click();
    await expect(rows.nth(0).locator(".prop-status")).toHaveText(
      "↩ 撤销完成：数据已回到原位（目标侧已清理）",
      {
        timeout: 60_000,
      },
    );
    expect((await lstat(project)).isDirectory()).toBe(true);
    expect(systemDialogs).toEqual([]);

    const log = path.join(home, "com.vastmere.app", "logs", "current.log");
    const expected = [
      `AI 提案 ${id}：迁移 ${project} → ${dest}：开始`,
      `AI 提案 ${id}：迁移 ${project} → ${dest}：完成`,
      `AI 提案 ${id}：迁移 ${late} → ${dest}：失败：目标位置已存在：${path.join(dest, "Late")}`,
      `AI 提案 ${id}：移入回收站 ${caches[0]}：开始`,
      `AI 提案 ${id}：移入回收站 ${caches[6]}：完成`,
      `AI 提案 ${id}：撤销迁移 ${project} ← ${dest}：开始`,
      `AI 提案 ${id}：撤销迁移 ${project} ← ${dest}：完成`,
    ];
    await expect
      .poll(async () => {
        const text = await readFile(log, "utf8");
        return expected.filter((line) => !text.includes(line));
      })
      .toEqual([]);
  } finally {
    await serve.stop();
    await rm(home, { recursive: true, force: true });
    await rm(root, { recursive: true, force: true });
  }
});

test("a proposal of twenty thousand items shows only the rows in view and keeps a tick made far down", async ({
  page,
}) => {
  test.setTimeout(90_000);
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-consent-many-"));
  const home = await makeDataHome();
  const serve = await startServe(home);
  try {
    const keep = path.join(root, "far-cache");
    await filledDir(keep, MiB);
    await openPage(page, serve.url);
    await chooseDirectory(page, root);
    await scanToEnd(page);
    const count = 20_000;
    const far = 15_000;
    // Restored from the page's side, as a stored proposal of that size would come back.
    await page.evaluate(
      async ({ root, keep, count, far }) => {
        const { hooks } = await import("/state.js");
        const items = Array.from({ length: count }, (_, i) =>
          i === far
            ? { action: "cleanup", src: keep, reason: "第 " + i + " 项" }
            : { action: i % 2 ? "cleanup" : "note", src: root + "/gone-" + i, reason: "第 " + i + " 项" },
        );
        hooks.showProposals([{ id: "p-many", status: "pending", scope: "/", summary: "很多", items }]);
      },
      { root, keep, count, far },
    );
    await expect(page.locator("#prop-summary")).toHaveText("很多", { timeout: 30_000 });
    const rows = page.locator("#prop-list .prop-row");
    const rendered = () => rows.count();
    expect(await rendered()).toBeGreaterThan(0);
    expect(await rendered()).toBeLessThan(100);

    const list = page.locator("#prop-list");
    /** @param {number} i */
    const scrollTo = (i) =>
      list.evaluate((l, i) => {
        const h = /** @type {HTMLElement} */ (l.querySelector(".prop-row")).offsetHeight;
        l.scrollTop = i * h;
      }, i);
    await scrollTo(far);
    const farRow = page.locator(`#prop-list .prop-row[data-index="${far}"]`);
    await expect(farRow.locator(".prop-path")).toHaveText(keep);
    await farRow.locator("input[type=checkbox]").check();
    await expect(page.locator("#prop-run")).toHaveText("执行选中项（0 迁移 · 1 清理）");

    await list.evaluate((l) => (l.scrollTop = 0));
    await expect(farRow).toHaveCount(0);
    await expect(page.locator(`#prop-list .prop-row[data-index="0"]`)).toBeVisible();
    await list.evaluate((l) => (l.scrollTop = l.scrollHeight));
    const last = page.locator(`#prop-list .prop-row[data-index="${count - 1}"]`);
    await expect(last.locator(".prop-path")).toHaveText(path.join(root, "gone-" + (count - 1)));
    await page.screenshot({ path: test.info().outputPath("many-items-end.png") });
    expect(await rendered()).toBeLessThan(100);

    await scrollTo(far);
    await expect(farRow.locator("input[type=checkbox]")).toBeChecked();
    await expect(page.locator("#prop-run")).toHaveText("执行选中项（0 迁移 · 1 清理）");
  } finally {
    await serve.stop();
    await rm(home, { recursive: true, force: true });
    await rm(root, { recursive: true, force: true });
  }
});
