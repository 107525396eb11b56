// End to end: the language picker against the real browser host. English reaches the static
// labels, the title, the status line and what is built afterwards, and outlasts a reload; a
// label the page has changed meanwhile is left to the page; Simplified Chinese comes back.
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import en from "../../ui/locales/en.js";
import zhTW from "../../ui/locales/zh-TW.js";
import { scanAndList, startServe } from "./serve.js";

/**
 * What a table answers for a text: its entry, else the English one, else the text.
 * @param {Record<string, string>} table
 * @param {string} text
 */
const lookup = (table, text) =>
  Object.hasOwn(table, text) ? table[text] : Object.hasOwn(en, text) ? en[text] : text;
/** @param {string} text */
const english = (text) => lookup(en, text);

const VIEWS = ["方块视图", "列表视图", "大文件榜", "类型统计", "历史对比"];
const TITLE = "Vastmere 瀚量 — 看清每一寸磁盘";
const RESCAN_TIP = "不沿用上次的结果，重新统计每个目录——能发现原地变大的文件";

/** @param {import("@playwright/test").Page} page */
const picker = (page) => page.locator("#app-language select");

test.describe("the interface language", () => {
  test.use({ permissions: ["clipboard-read", "clipboard-write"] });

  /** @type {string} */
  let root;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;

  test.beforeAll(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), "vastmere-language-"));
    await mkdir(path.join(root, "文档"));
    await writeFile(path.join(root, "文档", "a.bin"), Buffer.alloc(256 * 1024, 1));
    await writeFile(path.join(root, "b.bin"), Buffer.alloc(64 * 1024, 2));
  });

  test.beforeEach(async () => {
    // A data directory of each test's own: the remembered language starts empty.
    serve = await startServe();
  });

  test.afterEach(async () => {
    await serve?.stop();
  });

  test.afterAll(async () => {
    await rm(root, { recursive: true, force: true });
  });

  test("English from the picker reaches the page, outlasts a reload and goes back", async ({ page }) => {
    await page.goto(serve.url);
    await scanAndList(page, root);
    const status = page.locator("#status");
    const scanned = await status.textContent();
    await expect(page.locator("html")).toHaveAttribute("lang", "zh-CN");
    await expect(page.getByLabel("界面语言")).toHaveValue("zh-CN");

    await test.step("the app bar, the title and the status line turn English", async () => {
      await picker(page).selectOption({ label: "English" });
      await expect(page.locator("#scan-btn")).toHaveText("Start scan");
      // Controls the page built at start-up are built again in the new language.
      await expect(page.locator("#expand-ctl .xc-label")).toHaveText("Auto-expand");
      await expect(page.locator("#expand-depth option:checked")).toHaveText("3 levels");
      await expect(page.locator("#views button")).toHaveText(VIEWS.map(english));
      await expect(page.locator("#views button").first()).toHaveText("Treemap");
      await expect(page.locator("#rescan-btn")).toHaveAttribute("title", english(RESCAN_TIP));
      await expect(page.locator("#root-input")).toHaveAttribute(
        "placeholder",
        english("盘内路径（留空为盘根）"),
      );
      await expect(page).toHaveTitle("Vastmere — Disk Space Analyzer");
      await expect(page.locator("html")).toHaveAttribute("lang", "en");
      await expect(page.getByLabel("Interface language")).toHaveValue("en");
      await expect(page.locator("#app-language label")).toHaveAttribute("title", "Interface language");
      // The native message keeps its detail after the translated start.
      await expect(status).toHaveText(/^Scan complete/);
      expect(await status.textContent()).toBe(english("扫描完成") + scanned?.slice("扫描完成".length));
      await expect(page.locator("#foot-hint")).toHaveText(
        english("双击进入目录 · 单击表头排序 · 右键更多操作"),
      );
      await page.screenshot({ path: test.info().outputPath("language-en.png") });
    });

    await test.step("a dialog opened afterwards is English", async () => {
      await page.locator("#ai-bar-btn").click();
      await expect(page.locator("#ai-mask")).toBeVisible();
      await expect(page.locator("#ai-title")).toHaveText(english("AI 辅助迁移 / 清理"));
      await expect(page.locator("#ai-obj")).toHaveText(english("分析范围：") + root);
      await expect(page.locator("#ai-copy")).toHaveText(english("📋 复制 AI 指令"));
      await page.locator("#ai-x").click();
      await expect(page.locator("#ai-mask")).toBeHidden();
    });

    await test.step("the status line goes back to the native side's own words", async () => {
      await picker(page).selectOption("zh-CN");
      await expect(status).toHaveText(/** @type {string} */ (scanned));
      await picker(page).selectOption("en");
      await expect(status).toHaveText(/^Scan complete/);
    });

    await test.step("a reload keeps English", async () => {
      expect(await page.evaluate(() => localStorage.getItem("vastmere.locale"))).toBe("en");
      await page.reload();
      await expect(page.locator("#splash")).toHaveCount(0);
      await expect(page.locator("#scan-btn")).toHaveText("Start scan");
      await expect(page).toHaveTitle("Vastmere — Disk Space Analyzer");
      await expect(picker(page)).toHaveValue("en");
    });

    await test.step("Simplified Chinese comes back whole", async () => {
      await picker(page).selectOption({ label: "简体中文" });
      await expect(page.locator("#scan-btn")).toHaveText("开始扫描");
      await expect(page.locator("#views button")).toHaveText(VIEWS);
      await expect(page.locator("#rescan-btn")).toHaveAttribute("title", RESCAN_TIP);
      await expect(page).toHaveTitle(TITLE);
      await expect(page.locator("html")).toHaveAttribute("lang", "zh-CN");
      await expect(page.getByLabel("界面语言")).toHaveValue("zh-CN");
      expect(await page.evaluate(() => localStorage.getItem("vastmere.locale"))).toBe("zh-CN");
    });
  });

  test("a label the page has changed is left to the page", async ({ page }) => {
    // Time stands still while the copy button shows its feedback, so that the change of
    // language surely falls within it.
    await page.clock.install();
    await page.goto(serve.url);
    await scanAndList(page, root);
    await page.locator("#ai-bar-btn").click();
    const copy = page.locator("#ai-copy");
    await expect(copy).toHaveText("📋 复制 AI 指令");
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);

    await copy.click();
    await expect(copy).toHaveText("✓ 已复制");
    await picker(page).selectOption("en");
    await expect(page.locator("#ai-title")).toHaveText(english("AI 辅助迁移 / 清理"));
    await expect(copy).toHaveText("✓ 已复制");

    // The page puts its own label back; from then on it is a static label again.
    await page.clock.runFor(2000);
    await expect(copy).toHaveText("📋 复制 AI 指令");
    await picker(page).selectOption("zh-TW");
    await expect(copy).toHaveText(lookup(zhTW, "📋 复制 AI 指令"));
    await expect(page.locator("#ai-title")).toHaveText(lookup(zhTW, "AI 辅助迁移 / 清理"));
  });
});

test("a browser that prefers Traditional Chinese starts in it", async ({ browser }) => {
  const serve = await startServe();
  const context = await browser.newContext({ locale: "zh-HK" });
  try {
    const page = await context.newPage();
    await page.goto(serve.url);
    await expect(page.locator("html")).toHaveAttribute("lang", "zh-TW");
    await expect(page.locator("#scan-btn")).toHaveText(lookup(zhTW, "开始扫描"));
    await expect(page.getByLabel("介面語言")).toHaveValue("zh-TW");
  } finally {
    await context.close();
    await serve.stop();
  }
});
