// End to end: the about dialog, the feedback form and the update check and installation as
// a user drives them, against the browser host whose deployment names loopback servers for
// the web pages, the release manifest and download, and the feedback service. The update
// replaces a copy of the program and restarts it; the open page follows it to the new
// process.
/* global document, window, MutationObserver -- inside the page */
import { mkdir, mkdtemp, readFile, readdir, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import {
  closedPort,
  copyProgram,
  deploymentEnv,
  endProcessesOf,
  END_MARKER,
  leaveSessionLog,
  logsOf,
  platformKey,
  processesOf,
  releaseKey,
  startReleaseServer,
  startServeFrom,
} from "./release-servers.js";
import { startServe } from "./serve.js";

/** @typedef {import("@playwright/test").Page} Page */
/** @typedef {{ t: number, text: string, cls: string }} StatusEntry */
/** @typedef {{ status: StatusEntry[], mask: boolean[], stage: string[], bar: number[] }} Recorded */

const VERSION = "1.4.2";
const OS_LINE = `${os.platform()} ${os.machine()}`;
const SESSION_ABNORMAL = "⚠ 上次会话异常退出（panic 2 次）——可带日志反馈帮助定位";
const SESSION_NORMAL = "上次会话正常退出 · 本机日志留档 ";
const STATUS_CLASSES = ["scanning", "done", "warn", "err"];

/**
 * The first n characters (code points) of a text.
 * @param {string} text
 * @param {number} n
 */
const firstChars = (text, n) => Array.from(text).slice(0, n).join("");

/**
 * Runs in the page before its scripts: records every status the line shows (with its class
 * and time), the update dialog opening and closing, its stage texts and its bar, so that
 * what was shown only for a moment, or never, can be checked afterwards.
 */
function installRecorder() {
  const w = /** @type {any} */ (window);
  /** @type {Recorded} */
  const rec = { status: [], mask: [], stage: [], bar: [] };
  w.__rec = rec;
  const classes = ["scanning", "done", "warn", "err"];
  const watch = () => {
    const byId = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));
    const status = byId("status");
    new MutationObserver(() =>
      rec.status.push({
        t: performance.now(),
        text: status.textContent ?? "",
        cls: classes.find((c) => document.body.classList.contains(c)) ?? "",
      }),
    ).observe(status, { childList: true, characterData: true, subtree: true });
    const mask = byId("upd-mask");
    new MutationObserver(() => rec.mask.push(!mask.hidden)).observe(mask, {
      attributes: true,
      attributeFilter: ["hidden"],
    });
    // Each text set replaces the text node: the added nodes keep every stage shown.
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) rec.stage.push(n.textContent ?? "");
    }).observe(byId("upd-stage"), { childList: true });
    const bar = byId("upd-bar");
    new MutationObserver(() => rec.bar.push(parseFloat(bar.style.width))).observe(bar, {
      attributes: true,
      attributeFilter: ["style"],
    });
  };
  document.addEventListener("readystatechange", () => {
    if (document.readyState === "interactive") watch();
  });
}

/**
 * @param {Page} page
 * @returns {Promise<Recorded>}
 */
const recorded = (page) => page.evaluate(() => /** @type {any} */ (window).__rec);

/** @param {Page} page */
const forgetStages = (page) =>
  page.evaluate(() => {
    const rec = /** @type {any} */ (window).__rec;
    rec.stage.length = 0;
    rec.bar.length = 0;
  });

/**
 * The status line now: its text and class.
 * @param {Page} page
 */
async function statusNow(page) {
  return page.evaluate((classes) => {
    const text = document.getElementById("status")?.textContent ?? "";
    return { text, cls: classes.find((c) => document.body.classList.contains(c)) ?? "" };
  }, STATUS_CLASSES);
}

/**
 * Waits for the status line to show again what it showed before a flash, and checks that
 * the flash stood for four seconds.
 * @param {Page} page
 * @param {string} flash
 * @param {{ text: string, cls: string }} previous
 */
async function expectRestored(page, flash, previous) {
  await expect(page.locator("#status")).toHaveText(previous.text, { timeout: 8000 });
  const log = (await recorded(page)).status;
  const i = log.findLastIndex((s) => s.text === flash);
  expect(i, `"${flash}" was shown`).toBeGreaterThanOrEqual(0);
  expect(log[i + 1]).toMatchObject(previous);
  const shown = log[i + 1].t - log[i].t;
  expect(shown).toBeGreaterThanOrEqual(3950);
  expect(shown).toBeLessThan(5000);
}

/**
 * A screenshot kept with the test's results.
 * @param {Page} page
 * @param {string} name
 */
async function shot(page, name) {
  const file = test.info().outputPath(name);
  await page.screenshot({ path: file });
  await test.info().attach(name, { path: file, contentType: "image/png" });
}

/** @param {Page} page */
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
/**
 * @param {Page} page
 * @param {string} text
 */
const setClipboard = (page, text) => page.evaluate((t) => navigator.clipboard.writeText(t), text);

/**
 * The diagnostic report as the host gives it to the page.
 * @param {Page} page
 * @returns {Promise<{ lastAbnormal: boolean, panics: number, version: string, prevTail: string }>}
 */
const diagReport = (page) =>
  page.evaluate(async () => {
    const { invoke } = await import("/bridge.js");
    return /** @type {any} */ (await invoke("diag_report"));
  });

/**
 * The log of a session that crashed twice and ended without its end marker; longer than the
 * feedback preview keeps and than an issue body carries.
 */
function crashedSessionLog() {
  const lines = ["[UTC 2026-01-01 08:00:00] [info] FIRST-LINE 会话开始"];
  for (let i = 0; i < 150; i++) {
    const s = String(i % 60).padStart(2, "0");
    lines.push(`[UTC 2026-01-01 08:${s}:00] [info] 扫描 /srv/数据/项目-${i}/构建缓存 完成，用时 ${i}.5s`);
  }
  lines.splice(50, 0, "[UTC 2026-01-01 08:50:00] [panic] thread 'scan-2' panicked: index out of bounds");
  lines.splice(120, 0, "[UTC 2026-01-01 08:59:00] [panic] thread 'watch' panicked: poisoned lock");
  lines.push("[UTC 2026-01-01 09:00:00] [info] LAST-LINE 最后一行");
  return lines.join("\n") + "\n";
}

test.describe("with every service configured", () => {
  /** @type {string} */
  let tmp;
  /** @type {string} */
  let programDir;
  /** @type {string} */
  let program;
  /** @type {string} */
  let home;
  /** @type {Buffer} */
  let original;
  /** @type {Awaited<ReturnType<typeof startReleaseServer>>} */
  let server;
  /** @type {ReturnType<typeof releaseKey>} */
  let key;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;
  /** @type {import("@playwright/test").BrowserContext} */
  let context;
  // One page for the group: the automatic check runs once per page life, and the tests after
  // the first must not be met by it.
  /** @type {Page} */
  let page;
  /** @type {number} */
  let loadedAt;

  const FEEDBACK_PATH = "/svc/api/feedback/vastmere";
  const status = () => page.locator("#status");
  const updateButton = () => page.locator("#update-btn");

  /**
   * A manifest whose entry for this platform is well formed.
   * @param {string} version
   * @param {string} [notes]
   */
  const manifest = (version, notes = "") => ({
    version,
    notes,
    pub_date: "2026-12-01T00:00:00Z",
    platforms: {
      [platformKey]: {
        url: `${server.base}/download/vastmere-${version}`,
        signature: Buffer.alloc(64, 1).toString("base64"),
      },
    },
  });

  /** The first, automatic check has been answered and its answer has reached the page. */
  async function afterAutomaticCheck() {
    await expect
      .poll(() => server.to("/manifest.json")[0]?.answeredAt ?? 0, { timeout: 12_000 })
      .toBeGreaterThan(0);
    await page.waitForTimeout(300);
  }

  test.beforeAll(async ({ browser }) => {
    tmp = await mkdtemp(path.join(os.tmpdir(), "vastmere-about-update-"));
    programDir = path.join(tmp, "app");
    home = path.join(tmp, "home");
    await mkdir(programDir);
    await mkdir(home);
    program = await copyProgram(programDir);
    original = await readFile(program);
    server = await startReleaseServer();
    key = releaseKey();
    // The automatic check fails, slowly enough for a press of the button to meet it.
    server.answer("/manifest.json", { status: 500, body: "boom", delayMs: 1500 });
    await leaveSessionLog(home, crashedSessionLog());
    const env = await deploymentEnv(tmp, {
      homepage: `${server.base}/home`,
      repository: `${server.base}/repo`,
      issues: `${server.base}/issues`,
      releases: `${server.base}/releases`,
      // A trailing slash: the service's path follows it once.
      feedback: `${server.base}/svc/`,
      feedbackSite: "反馈站 fb.example",
      updateManifest: `${server.base}/manifest.json`,
      updatePublicKey: key.publicKey,
    });
    serve = await startServeFrom(program, home, env);
    context = await browser.newContext({
      locale: "zh-CN",
      viewport: { width: 1280, height: 860 },
      permissions: ["clipboard-read", "clipboard-write"],
    });
    await context.addInitScript(installRecorder);
    page = await context.newPage();
    loadedAt = Date.now();
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
  });

  test.afterAll(async () => {
    await context?.close();
    // The program an update restarted is no child of ours: found by the file it runs.
    if (program) await endProcessesOf(program);
    await serve?.stop();
    await server?.close();
    if (tmp) await rm(tmp, { recursive: true, force: true });
  });

  test("the automatic check runs five seconds after start and fails without a word", async () => {
    test.setTimeout(45_000);
    const checks = () => server.to("/manifest.json");
    await expect.poll(() => checks().length, { timeout: 12_000, intervals: [50] }).toBe(1);
    expect(checks()[0].at - loadedAt).toBeGreaterThanOrEqual(4900);
    expect(checks()[0].at - loadedAt).toBeLessThan(10_000);

    // Pressed while the silent check still waits: it is not asked twice.
    const before = await statusNow(page);
    await updateButton().click();
    await expect(status()).toHaveText("正在检查中…");
    await expect.poll(() => checks()[0].answeredAt ?? 0).toBeGreaterThan(0);
    await expectRestored(page, "正在检查中…", before);
    expect(checks()).toHaveLength(1);

    const rec = await recorded(page);
    expect(rec.status.filter((s) => s.text.includes("检查更新失败"))).toEqual([]);
    expect(rec.mask).toEqual([]);
    await expect(updateButton()).toHaveText("⟳ 检查更新");
    // The failure went to the session log instead.
    await expect
      .poll(() => readFile(path.join(logsOf(home), "current.log"), "utf8"))
      .toContain("自动检查更新失败: 更新清单不可用：HTTP 500");
  });

  test("a manual check that fails shows the error for four seconds, then the status before", async () => {
    await afterAutomaticCheck();
    const before = await statusNow(page);
    const masksBefore = (await recorded(page)).mask.length;
    const noPlatform = manifest("9.0.0");
    noPlatform.platforms = { "plan9-mips": noPlatform.platforms[platformKey] };
    const longVersion = "🚀".repeat(100);
    /** @type {{ answer: import("./release-servers.js").Answer, error: string | RegExp }[]} */
    const cases = [
      { answer: { status: 500, body: "boom", delayMs: 400 }, error: "更新清单不可用：HTTP 500" },
      { answer: { drop: true }, error: /^网络请求失败：.+/ },
      { answer: { body: noPlatform }, error: `新版本 v9.0.0 没有本平台（${platformKey}）的安装包` },
      // Longer than 80 characters, of which none may be cut in half.
      { answer: { body: manifest(longVersion) }, error: "更新清单的版本号无效：" + longVersion },
    ];
    let last = "";
    for (const { answer, error } of cases) {
      server.answer("/manifest.json", answer);
      await updateButton().click();
      if (answer.delayMs) {
        await expect(updateButton()).toHaveText("检查中…");
        await expect(updateButton()).toBeDisabled();
      }
      if (typeof error === "string") {
        last = "检查更新失败：" + firstChars(error, 80);
        await expect(status()).toHaveText(last);
      } else {
        await expect(status()).toHaveText(/^检查更新失败：/);
        const shown = ((await status().textContent()) ?? "").slice("检查更新失败：".length);
        expect(shown).toMatch(error);
        expect(Array.from(shown).length).toBeLessThanOrEqual(80);
      }
      expect((await statusNow(page)).cls).toBe("err");
      await expect(updateButton()).toHaveText("⟳ 检查更新");
      await expect(updateButton()).toBeEnabled();
    }
    expect(Array.from(last).length).toBe("检查更新失败：".length + 80);
    // After a run of flashes the line goes back to what it showed before the first.
    await expectRestored(page, last, before);
    expect((await recorded(page)).mask).toHaveLength(masksBefore);
  });

  test("a manual check says the version is current, or offers a newer one", async () => {
    test.setTimeout(45_000);
    await afterAutomaticCheck();
    const rec = async () => await recorded(page);
    const current = async () => (await rec()).status.filter((s) => s.text === "✓ 已是最新版本").length;
    const masksBefore = (await rec()).mask.length;

    // A status of the user's own, to come back to.
    await page.locator("#brand").click();
    await page.locator("#about-copy-diag").click();
    await expect(status()).toHaveText("已复制诊断报告");
    const before = await statusNow(page);
    expect(before.cls).toBe("done");

    await test.step("the about dialog's button closes it and checks", async () => {
      server.answer("/manifest.json", { body: manifest(VERSION), delayMs: 400 });
      await page.locator("#about-update").click();
      await expect(page.locator("#about-mask")).toBeHidden();
      await expect(updateButton()).toHaveText("检查中…");
      await expect(updateButton()).toBeDisabled();
      await expect(status()).toHaveText("✓ 已是最新版本");
      expect((await statusNow(page)).cls).toBe("done");
      await expect(updateButton()).toHaveText("⟳ 检查更新");
      await expect(updateButton()).toBeEnabled();
    });

    await test.step("the same or an older version is no update", async () => {
      for (const version of ["v1.4.2", "1.4.1", "1.4.2-rc.1", "0.99.99"]) {
        server.answer("/manifest.json", { body: manifest(version) });
        const shown = await current();
        const asked = server.to("/manifest.json").length;
        await updateButton().click();
        await expect.poll(current, { message: version }).toBe(shown + 1);
        expect(server.to("/manifest.json")).toHaveLength(asked + 1);
      }
      await expectRestored(page, "✓ 已是最新版本", before);
      expect((await rec()).mask).toHaveLength(masksBefore);
    });

    await test.step("a newer version opens the dialog and leaves the status alone", async () => {
      const dialog = page.locator("#upd-mask");
      for (const [version, notes, title] of [
        // Compared as numbers, not as text.
        ["1.4.10", "   ", "发现新版本 v1.4.10"],
        ["v1.5.0-rc.1", "", "发现新版本 v1.5.0-rc.1"],
      ]) {
        server.answer("/manifest.json", { body: manifest(version, notes) });
        await updateButton().click();
        await expect(dialog).toBeVisible();
        await expect(page.locator("#upd-title")).toHaveText(title);
        await expect(page.locator("#upd-notes")).toHaveText("性能优化与问题修复。");
        await page.locator("#upd-later").click();
        await expect(dialog).toBeHidden();
      }
      await expect(status()).toHaveText(before.text);
    });
  });

  test("the about dialog shows the version, the last session and the configured pages", async () => {
    const about = page.locator("#about-mask");
    await page.locator("#brand").click();
    await expect(about).toBeVisible();
    await expect(page.locator("#about-name")).toHaveText("Vastmere 瀚量");
    await expect(page.locator("#about-version")).toHaveText("v" + VERSION);
    await expect(page.locator("#about-tagline")).toHaveText(
      "看清每一寸磁盘 —— 实时方块图 · 列表 · 大文件榜 · 符号链接迁移",
    );
    const session = page.locator("#about-session");
    await expect(session).toHaveText(SESSION_ABNORMAL);
    await expect(session).toHaveClass(/\bwarn\b/);
    for (const id of [
      "about-feedback",
      "about-copy-diag",
      "about-issue",
      "about-home",
      "about-repo",
      "about-issues",
      "about-releases",
      "about-update",
    ]) {
      await expect(page.locator("#" + id), id).toBeVisible();
    }
    await expect(page.locator("#about-update")).toHaveText("⟳ 检查更新");
    await expect(page.locator(".about-privacy")).toHaveText(
      "磁盘分析在本机运行。检查更新和主动提交反馈时会联网。",
    );
    await shot(page, "about-dialog.png");

    await test.step("each page opens at its configured address", async () => {
      for (const [id, address] of [
        ["#about-home", `${server.base}/home`],
        ["#about-repo", `${server.base}/repo`],
        ["#about-issues", `${server.base}/issues`],
        ["#about-releases", `${server.base}/releases`],
      ]) {
        const opened = context.waitForEvent("page");
        await page.locator(id).click();
        const tab = await opened;
        await tab.waitForURL(address);
        await tab.close();
      }
    });

    /** @type {string} */
    let copied = "";
    await test.step("the report is copied whole", async () => {
      await setClipboard(page, "-");
      const said = async () =>
        (await recorded(page)).status.filter((s) => s.text === "已复制诊断报告" && s.cls === "done").length;
      const before = await said();
      await page.locator("#about-copy-diag").click();
      await expect.poll(said).toBe(before + 1);
      copied = await clipboard(page);
      const lines = copied.split("\n");
      expect(lines.slice(0, 7)).toEqual([
        "Vastmere 诊断报告",
        "版本: v" + VERSION,
        "系统: " + OS_LINE,
        "上次会话: 异常退出",
        "PANIC 次数: 2",
        "",
        "── 上次会话日志尾部 ──",
      ]);
      expect(lines[7]).toContain("FIRST-LINE");
      expect(copied).toContain("LAST-LINE 最后一行\n");
      expect(copied).toContain("── 当前会话日志尾部 ──");
      expect(lines.slice(-2)).toEqual(["", "注：日志可能包含本机目录路径，提交到公开仓库前请自行检查删除。"]);
    });

    await test.step("an issue opens with the report, cut to what an address carries", async () => {
      const opened = context.waitForEvent("page");
      await page.locator("#about-issue").click();
      const tab = await opened;
      await tab.waitForURL((u) => u.pathname === "/issues/new");
      const url = new URL(tab.url());
      await tab.close();
      expect(url.searchParams.get("title")).toBe("Vastmere 问题反馈（附诊断日志）");
      const body = url.searchParams.get("body") ?? "";
      const suffix = "\n…（过长截断，可用「复制诊断报告」补充）";
      expect(body.endsWith(suffix)).toBe(true);
      const kept = body.slice(0, -suffix.length);
      expect(Array.from(kept)).toHaveLength(6000);
      expect(kept).toBe(firstChars(copied, 6000));
    });

    await test.step("✕, Escape and a press on the mask close it; the footer link opens it", async () => {
      for (const close of [
        () => page.locator("#about-x").click(),
        () => page.keyboard.press("Escape"),
        () => about.click({ position: { x: 5, y: 5 } }),
      ]) {
        // A press inside the dialog is no press on the mask.
        await page.locator("#about-tagline").click();
        await expect(about).toBeVisible();
        await close();
        await expect(about).toBeHidden();
        await page.locator("#foot-about").click();
        await expect(about).toBeVisible();
      }
      await page.keyboard.press("Escape");
    });
  });

  test("feedback is posted as a JSON document and confirmed with its id", async () => {
    const form = page.locator("#about-form");
    const msg = page.locator("#fb-msg");
    const text = page.locator("#fb-text");
    const preview = page.locator("#fb-preview");
    await page.locator("#foot-about").click();
    await page.locator("#about-feedback").click();
    await expect(form).toBeVisible();
    await expect(page.locator("#about-overview")).toBeHidden();
    await expect(page.locator("#fb-title")).toHaveText("问题反馈 / 功能建议");
    await expect(page.locator("#fb-privacy")).toHaveText("提交后，表单内容和应用版本将存到反馈站 fb.example");
    await expect(page.locator("#fb-diag-row")).toBeVisible();
    await expect(page.locator("#fb-preview-row")).toBeHidden();

    await test.step("nothing is sent without a text", async () => {
      await text.fill("  \n ");
      await page.locator("#fb-submit").click();
      await expect(msg).toHaveText("请填写反馈内容。");
      expect(server.to(FEEDBACK_PATH)).toEqual([]);
    });

    const written = "扫描到一半卡住了。\n第二次打开后正常。";
    /** @type {string} */
    let diagnostics = "";
    await test.step("the log is loaded into the preview, held to its recent part, and editable", async () => {
      await text.fill(written);
      await page.locator("#fb-contact").fill("me@example.com");
      await page.locator("#fb-type").selectOption({ label: "建议" });
      await page.locator("#fb-diag").check();
      await expect(page.locator("#fb-preview-row")).toBeVisible();
      await expect(preview).toHaveValue(/^Vastmere 诊断报告\n/);
      const loaded = await preview.inputValue();
      expect(loaded).toContain("上次会话: 异常退出");
      expect(loaded).toContain("…（仅保留近期日志）\n");
      expect(loaded).toContain("LAST-LINE 最后一行");
      expect(loaded).not.toContain("FIRST-LINE");
      expect(Array.from(loaded).length).toBeLessThanOrEqual(8000);
      diagnostics = loaded + "\n（路径已核对）";
      await preview.fill(diagnostics);
      await shot(page, "feedback-form.png");
    });

    await test.step("the service's id confirms it and the form starts over", async () => {
      server.answer(FEEDBACK_PATH, { status: 200, body: { ok: true, id: "FB-0042" }, delayMs: 500 });
      await page.locator("#fb-submit").click();
      await expect(msg).toHaveText("正在提交…");
      await expect(page.locator("#fb-submit")).toBeDisabled();
      await expect(msg).toHaveText("反馈已提交。编号 FB-0042");
      await expect(page.locator("#fb-submit")).toBeEnabled();
      const posts = server.to(FEEDBACK_PATH);
      expect(posts).toHaveLength(1);
      expect(posts[0].method).toBe("POST");
      expect(posts[0].headers["content-type"]).toMatch(/^application\/json/);
      expect(JSON.parse(posts[0].body)).toEqual({
        type: "suggest",
        text: written,
        contact: "me@example.com",
        version: VERSION,
        diagnostics: diagnostics.trim(),
      });
      await expect(text).toHaveValue("");
      await expect(page.locator("#fb-contact")).toHaveValue("");
      await expect(page.locator("#fb-type")).toHaveValue("bug");
      await expect(page.locator("#fb-diag")).not.toBeChecked();
      await expect(page.locator("#fb-preview-row")).toBeHidden();
    });

    await page.locator("#fb-back").click();
    await expect(page.locator("#about-overview")).toBeVisible();
    await expect(form).toBeHidden();
    await page.keyboard.press("Escape");
  });

  test("feedback the service does not confirm stays with the user on the clipboard", async () => {
    const msg = page.locator("#fb-msg");
    await page.locator("#brand").click();
    await page.locator("#about-feedback").click();
    const redirected = "/svc/api/feedback/accepted";
    server.answer(redirected, { status: 200, body: { ok: true, id: "FB-R" } });
    const unconfirmed = "未收到提交确认。";
    for (const [i, { answer, why, type, contact }] of [
      {
        answer: { status: 429, body: { error: "slow down" } },
        why: "提交太频繁，请稍后再试。",
        type: "问题",
        contact: "",
      },
      { answer: { status: 200, body: { ok: true } }, why: unconfirmed, type: "建议", contact: "qq 12345" },
      {
        answer: { status: 200, body: { ok: false, id: "FB-1" } },
        why: unconfirmed,
        type: "其他",
        contact: "",
      },
      {
        answer: { status: 500, body: { ok: true, id: "FB-2" } },
        why: unconfirmed,
        type: "问题",
        contact: "",
      },
      { answer: { status: 200, body: "ok" }, why: unconfirmed, type: "问题", contact: "" },
      // Not followed: the document is not sent on to another address.
      {
        answer: { status: 307, headers: { Location: server.base + redirected } },
        why: unconfirmed,
        type: "问题",
        contact: "",
      },
    ].entries()) {
      server.answer(FEEDBACK_PATH, answer);
      const posted = server.to(FEEDBACK_PATH).length;
      await setClipboard(page, "-");
      const written = `第 ${i} 条反馈：列表视图里排序不对`;
      await page.locator("#fb-text").fill(written);
      await page.locator("#fb-contact").fill(contact);
      await page.locator("#fb-type").selectOption({ label: type });
      await page.locator("#fb-submit").click();
      await expect(msg, JSON.stringify(answer)).toHaveText(new RegExp(`^${why}\\s*已复制反馈内容。$`));
      expect(server.to(FEEDBACK_PATH)).toHaveLength(posted + 1);
      expect(await clipboard(page)).toBe(
        `Vastmere v${VERSION} · ${type}\n\n${written}` + (contact ? `\n\n联系方式：${contact}` : ""),
      );
      // What the user wrote is still there.
      await expect(page.locator("#fb-text")).toHaveValue(written);
      await expect(page.locator("#fb-copy")).toBeHidden();
      if (i === 0) await shot(page, "feedback-too-many.png");
    }
    expect(server.to(redirected)).toEqual([]);
    await page.keyboard.press("Escape");
  });

  test("an update is offered, checked, installed and restarted on the same address", async () => {
    test.setTimeout(120_000);
    await afterAutomaticCheck();
    const dialog = page.locator("#upd-mask");
    const stage = page.locator("#upd-stage");
    const release = Buffer.concat([original, Buffer.from("\nVASTMERE-E2E-RELEASE-1.5.0\n")]);
    const download = "/download/vastmere-1.5.0";
    /** @param {string} signature */
    const offer = (signature) => ({
      ...manifest("1.5.0", "\n  修复大目录扫描时的卡顿。\n改进更新检查。  \n"),
      platforms: { [platformKey]: { url: server.base + download, signature } },
    });
    const openOffer = async () => {
      await updateButton().click();
      await expect(dialog).toBeVisible();
    };
    const before = await processesOf(program);
    expect(before).toHaveLength(1);
    expect((await diagReport(page)).lastAbnormal).toBe(true);
    // Gone once the page has been loaded anew.
    await page.evaluate(() => /** @type {any} */ (window.__oldPage = true));

    // Signed over the served bytes alone, not over the release's statement, and sent without
    // a length.
    server.answer("/manifest.json", { body: offer(key.sign(release)) });
    server.serveFile(download, { bytes: release, chunks: 60, delayMs: 30, length: false });

    await test.step("the offer shows the version and the notes; four ways close it", async () => {
      for (const [i, close] of [
        () => page.locator("#upd-later").click(),
        () => page.locator("#upd-x").click(),
        () => page.keyboard.press("Escape"),
        () => dialog.click({ position: { x: 5, y: 5 } }),
      ].entries()) {
        await openOffer();
        await expect(page.locator("#upd-title")).toHaveText("发现新版本 v1.5.0");
        expect(await page.locator("#upd-notes").textContent()).toBe(
          "修复大目录扫描时的卡顿。\n改进更新检查。",
        );
        await expect(page.locator("#upd-now")).toHaveText("立即更新");
        await expect(page.locator("#upd-later")).toHaveText("以后再说");
        await expect(page.locator("#upd-prog")).toBeHidden();
        await expect(page.locator("#upd-err")).toBeHidden();
        if (i === 0) {
          await shot(page, "update-dialog.png");
          await page.locator("#upd-notes").click();
          await expect(dialog).toBeVisible();
        }
        await close();
        await expect(dialog).toBeHidden();
      }
      expect(server.to(download)).toEqual([]);
    });

    await test.step("a download whose signature does not match is deleted; the program stays", async () => {
      await openOffer();
      await forgetStages(page);
      await page.locator("#upd-now").click();
      await expect(page.locator("#upd-prog")).toBeVisible();
      await expect(stage).toHaveText("下载中…");
      await expect(page.locator("#upd-now")).toBeHidden();
      await expect(page.locator("#upd-later")).toBeHidden();
      await expect(page.locator("#upd-x")).toBeDisabled();
      // An installation in progress is not closed by a press on the mask.
      await dialog.click({ position: { x: 5, y: 5 } });
      await expect(dialog).toBeVisible();
      await expect(page.locator("#upd-err")).toHaveText("更新失败：更新文件的签名不符，已删除下载的文件", {
        timeout: 30_000,
      });
      await expect(page.locator("#upd-prog")).toBeHidden();
      await expect(page.locator("#upd-now")).toBeVisible();
      await expect(page.locator("#upd-later")).toBeVisible();
      await expect(page.locator("#upd-x")).toBeEnabled();
      // Without a length the bar moves 1.5 points a step and reaches the end only once the
      // download is complete, before the signature is checked.
      const all = (await recorded(page)).bar;
      expect(all.at(-1)).toBe(100);
      const bars = all.slice(0, all.indexOf(100)).filter((b) => b > 0);
      expect(bars.length).toBeGreaterThan(2);
      for (const b of bars) {
        expect(b).toBeLessThanOrEqual(99);
        expect(Math.abs(b / 1.5 - Math.round(b / 1.5))).toBeLessThan(1e-9);
      }
      expect((await readFile(program)).equals(original)).toBe(true);
      expect(await readdir(programDir)).toEqual(["vastmere"]);
      await page.locator("#upd-later").click();
    });

    await test.step("the signed release replaces the program, which restarts", async () => {
      server.answer("/manifest.json", { body: offer(key.signRelease("1.5.0", release)) });
      server.serveFile(download, { bytes: release, chunks: 50, delayMs: 30, length: true });
      await openOffer();
      await forgetStages(page);
      await page.locator("#upd-now").click();
      await expect(stage).toHaveText("下载中…");
      await shot(page, "update-progress.png");
      await expect(stage).toHaveText("更新完成，正在重启…", { timeout: 30_000 });
      await expect(page.locator("#upd-bar")).toHaveAttribute("style", /width:\s*100%/);

      const rec = await recorded(page);
      expect(rec.stage[0]).toBe("下载中…");
      expect(rec.stage.at(-1)).toBe("更新完成，正在重启…");
      expect(rec.stage.filter((s) => s !== "安装中…（完成后自动重启）").slice(1, -1)).toEqual([]);
      expect(rec.bar.at(-1)).toBe(100);
      expect(rec.bar.slice(0, rec.bar.indexOf(100)).every((b) => b <= 99)).toBe(true);
      expect(rec.bar).toEqual([...rec.bar].sort((a, b) => a - b));
      expect(new Set(rec.bar).size).toBeGreaterThan(3);

      expect((await readFile(program)).equals(release)).toBe(true);
      expect((await stat(program)).mode & 0o777).toBe(0o755);
      expect(await readdir(programDir)).toEqual(["vastmere"]);
      // The old process ends; the new file runs, started without taking the focus.
      await expect
        .poll(
          async () => (await processesOf(program)).map((p) => ({ ...p, same: p.pid === before[0].pid })),
          {
            timeout: 15_000,
          },
        )
        .toEqual([{ pid: expect.any(Number), replaced: false, same: false, args: [program, "--no-focus"] }]);
    });

    await test.step("the open page reloads itself from the new process on the same address", async () => {
      // The page of the new version takes the place of the one left at "restarting".
      await expect
        .poll(() => page.evaluate(() => /** @type {any} */ (window).__oldPage ?? false), { timeout: 20_000 })
        .toBe(false);
      await expect(dialog).toBeHidden();
      await expect(page.locator("#splash")).toHaveCount(0);
      // The new process's last session is the old one, which ended normally.
      const report = await diagReport(page);
      expect(report.lastAbnormal).toBe(false);
      expect(report.version).toBe(VERSION);
    });

    await test.step("after the reload the automatic check offers the update again and does not install it", async () => {
      const checks = server.to("/manifest.json").length;
      await expect(status()).toHaveText("就绪");
      await page.locator("#brand").click();
      await expect.poll(() => page.locator("#about-session").textContent()).toBe(SESSION_NORMAL);
      await page.keyboard.press("Escape");
      await expect(dialog).toBeVisible({ timeout: 12_000 });
      await expect(page.locator("#upd-title")).toHaveText("发现新版本 v1.5.0");
      expect(server.to("/manifest.json")).toHaveLength(checks + 1);
      await page.waitForTimeout(1000);
      expect(server.to(download)).toHaveLength(2);
      await expect(page.locator("#upd-prog")).toBeHidden();
      await page.locator("#upd-later").click();
      await expect(dialog).toBeHidden();
    });
  });
});

test.describe("with services that cannot be reached", () => {
  test.use({ permissions: ["clipboard-read", "clipboard-write"] });

  /** @type {string} */
  let tmp;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;

  test.beforeAll(async () => {
    tmp = await mkdtemp(path.join(os.tmpdir(), "vastmere-about-unreachable-"));
    const port = await closedPort();
    const nowhere = `http://127.0.0.1:${port}`;
    const env = await deploymentEnv(tmp, {
      homepage: `${nowhere}/home`,
      // Not web addresses: never offered.
      repository: "javascript:alert(1)",
      issues: `${nowhere}/issues?tab=new`,
      releases: "",
      feedback: nowhere,
      feedbackSite: "",
      updateManifest: `${nowhere}/manifest.json`,
      updatePublicKey: releaseKey().publicKey,
    });
    serve = await startServe(undefined, env);
  });

  test.afterAll(async () => {
    await serve?.stop();
    if (tmp) await rm(tmp, { recursive: true, force: true });
  });

  test("the check names the connection error; feedback falls back to the clipboard", async ({ page }) => {
    await page.addInitScript(installRecorder);
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    const status = () => page.locator("#status");

    await test.step("a manual check shows the first 80 characters of the error", async () => {
      // Ahead of the automatic check, which would meet this one.
      const error = await page.evaluate(async () => {
        const { hostOperation } = await import("/bridge.js");
        return hostOperation("update.check", { timeoutMs: 5000 }).then(
          () => "",
          (e) => String(e),
        );
      });
      expect(error).toMatch(/^网络请求失败：/);
      await page.locator("#update-btn").click();
      await expect(status()).toHaveText(/^检查更新失败：/);
      // The page's own check meets the same error, though timings in its text may differ.
      const shown = ((await status().textContent()) ?? "").slice("检查更新失败：".length);
      const escaped = firstChars(error, 70).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
      expect(shown).toMatch(new RegExp("^" + escaped.replace(/\d+/g, "\\d+")));
      expect(Array.from(shown).length).toBe(Math.min(80, Array.from(error).length));
    });

    await test.step("only the web addresses that can be opened are offered", async () => {
      await page.locator("#brand").click();
      await expect(page.locator("#about-feedback")).toBeVisible();
      await expect(page.locator("#about-home")).toBeVisible();
      for (const id of ["about-repo", "about-issues", "about-issue", "about-releases"]) {
        await expect(page.locator("#" + id), id).toBeHidden();
      }
    });

    await test.step("unsent feedback, with its log, is put on the clipboard", async () => {
      await page.locator("#about-feedback").click();
      await expect(page.locator("#fb-privacy")).toHaveText(/^提交后，表单内容和应用版本将存到/);
      const written = "迁移后源目录没有变成链接";
      await page.locator("#fb-text").fill(written);
      await page.locator("#fb-contact").fill("@someone");
      await page.locator("#fb-type").selectOption({ label: "其他" });
      await page.locator("#fb-diag").check();
      await expect(page.locator("#fb-preview")).toHaveValue(/^Vastmere 诊断报告\n/);
      const diagnostics = await page.locator("#fb-preview").inputValue();
      await setClipboard(page, "-");
      await page.locator("#fb-submit").click();
      await expect(page.locator("#fb-msg")).toHaveText(/^未收到提交确认。\s*已复制反馈内容。$/);
      expect(await clipboard(page)).toBe(
        `Vastmere v${VERSION} · 其他\n\n${written}\n\n联系方式：@someone\n\n${diagnostics.trim()}`,
      );
      await expect(page.locator("#fb-text")).toHaveValue(written);
    });
  });
});

test.describe("without deployment values", () => {
  /** @type {string} */
  let home;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;

  test.beforeAll(async () => {
    home = await mkdtemp(path.join(os.tmpdir(), "vastmere-about-plain-"));
    // A session that survived a panic and then ended normally.
    await leaveSessionLog(
      home,
      "[UTC 2026-01-01 08:00:00] [info] 会话开始\n" +
        "[UTC 2026-01-01 08:01:00] [panic] thread 'scan-1' panicked: oops\n" +
        END_MARKER +
        "\n",
    );
    serve = await startServe(home);
  });

  test.afterAll(async () => {
    await serve?.stop();
    if (home) await rm(home, { recursive: true, force: true });
  });

  test("the about dialog offers no web page and the update button says there is no source", async ({
    page,
  }) => {
    await page.addInitScript(installRecorder);
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await page.locator("#brand").click();
    await expect(page.locator("#about-mask")).toBeVisible();
    await expect(page.locator("#about-version")).toHaveText("v" + VERSION);
    await expect
      .poll(() => page.locator("#about-session").textContent())
      .toBe(SESSION_NORMAL + "（含 panic 1 次）");
    await expect(page.locator("#about-session")).not.toHaveClass(/\bwarn\b/);
    for (const id of [
      "about-feedback",
      "about-issue",
      "about-home",
      "about-repo",
      "about-issues",
      "about-releases",
    ]) {
      await expect(page.locator("#" + id), id).toBeHidden();
    }
    await expect(page.locator("#about-copy-diag")).toBeVisible();
    await expect(page.locator("#about-update")).toBeVisible();
    await shot(page, "about-unconfigured.png");

    await page.locator("#about-update").click();
    await expect(page.locator("#about-mask")).toBeHidden();
    await expect(page.locator("#status")).toHaveText("此版本未配置更新源");
    expect((await statusNow(page)).cls).toBe("warn");
    await page.locator("#update-btn").click();
    await expect(page.locator("#status")).toHaveText("此版本未配置更新源");
    const shown = (await recorded(page)).status.map((s) => s.text);
    expect(shown.filter((t) => t.includes("检查更新失败"))).toEqual([]);
  });
});
