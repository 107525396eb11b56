// End to end: the AI dialog over a real scan. The endpoint and token it shows are the
// channel's, the instruction it copies runs against the channel as written, switching the
// channel off and rotating the token take effect at once, and a directory's dialog leads on
// to the migration dialog.
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { expect, test } from "@playwright/test";
import { channelInfo, scanAndList, startServe } from "./serve.js";

const MiB = 1024 * 1024;
const run = promisify(execFile);

/** @param {import("@playwright/test").Page} page */
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

/**
 * Runs the status command of an instruction through a shell, as an assistant would.
 * @param {string} instruction
 */
async function runStatus(instruction) {
  const cmd = instruction.split("\n").find((l) => l.includes("/api/status?"));
  if (!cmd) throw new Error("no status command in\n" + instruction);
  const { stdout } = await run("sh", ["-c", cmd.trim()]);
  return JSON.parse(stdout);
}

test.describe("the AI dialog", () => {
  test.use({ viewport: { width: 1280, height: 900 }, permissions: ["clipboard-read", "clipboard-write"] });

  /** @type {string} */
  let tmp;
  /** @type {string} */
  let root;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;

  test.beforeAll(async () => {
    tmp = await mkdtemp(path.join(os.tmpdir(), "vastmere-ai-dialog-"));
    // A quote in the scanned path: the commands must carry it intact through the shell.
    root = path.join(tmp, "it's mine");
    await mkdir(path.join(root, "node_modules", "pkg"), { recursive: true });
    await writeFile(path.join(root, "node_modules", "pkg", "lib.bin"), Buffer.alloc(3 * MiB, 7));
    await mkdir(path.join(root, "photos"));
    await writeFile(path.join(root, "photos", "a.jpg"), Buffer.alloc(MiB, 9));
    serve = await startServe();
  });

  test.afterAll(async () => {
    await serve?.stop();
    await rm(tmp, { recursive: true, force: true });
  });

  test("shows the channel, copies working instructions and controls the channel", async ({ page }) => {
    await page.goto(serve.url);
    await scanAndList(page, root);
    const info = await channelInfo(page);
    const channel = `http://127.0.0.1:${info.port}`;
    const dialog = page.locator("#ai-mask");
    const status = page.locator("#ai-ch-status");
    const copy = page.locator("#ai-copy");

    await test.step("the app bar opens it for the current location, with the channel's endpoint", async () => {
      await page.locator("#ai-bar-btn").click();
      await expect(dialog).toBeVisible();
      await expect(page.locator("#ai-title")).toHaveText("AI 辅助迁移 / 清理");
      await expect(page.locator("#ai-obj")).toHaveText("分析范围：" + root);
      await expect(page.locator("#ai-mode-scan")).toHaveAttribute("aria-pressed", "true");
      await expect(status).toHaveText("🔌 已就绪 · 读取已有结果");
      await page.locator("#ai-ch-adv summary").click();
      await expect(page.locator("#ai-ch-url")).toHaveText(channel);
      await expect(page.locator("#ai-ch-token")).toHaveText(info.token);
      await expect(page.locator("#ai-ch-enabled")).toBeChecked();
      await expect(page.locator("#ai-inst-label")).toHaveText(
        "将指令发给 AI 后，Vastmere 会扫描所选范围。可在主界面停止。",
      );
      await page.screenshot({ path: test.info().outputPath("ai-dialog-scan.png") });
    });

    await test.step("the copied instruction reads the scan over the channel as written", async () => {
      await copy.click();
      await expect(copy).toHaveText("✓ 已复制");
      const text = await clipboard(page);
      expect(text).toContain(
        `curl -sS --max-time 5 -H "X-Vastmere-Token: ${info.token}" "${channel}/api/status?path=` +
          encodeURIComponent(root).replaceAll("'", "%27") +
          '&policy=auto"',
      );
      expect(text).toContain(
        `'{"roots": [${JSON.stringify(root).replaceAll("'", "\\u0027")}], "policy": "refresh"}'`,
      );
      expect(await runStatus(text)).toMatchObject({ ready: true, source: "detail", scanning: false });
    });

    await test.step("the channel's access lines are copied", async () => {
      await page.locator("#ai-ch-copy").click();
      await expect(status).toHaveText("已复制通道接入信息");
      expect((await clipboard(page)).split("\n").slice(0, 3)).toEqual([
        "Vastmere AI 联动通道",
        `端点: ${channel}`,
        `令牌: ${info.token}`,
      ]);
    });

    await test.step("existing data is read with policy=reuse", async () => {
      await page.locator("#ai-data-reuse").click();
      await expect(page.locator("#ai-data-reuse")).toHaveAttribute("aria-pressed", "true");
      await expect(page.locator("#ai-inst-label")).toHaveText("AI 会读取已有记录，并说明数据时间。");
      const text = (await page.locator("#ai-inst-text").textContent()) ?? "";
      expect(text).toContain("第 0 步·只读检查一次。请执行下方 GET 命令。");
      expect(text).not.toContain('/api/scan"');
      expect(await runStatus(text)).toMatchObject({ ready: true, source: "detail" });
    });

    await test.step("switched off, the channel refuses at once and the instruction waits", async () => {
      await page.locator("#ai-ch-enabled").uncheck();
      await expect(status).toHaveText("🔌 已停用");
      await expect(copy).toBeDisabled();
      await expect(page.locator("#ai-inst-text")).toHaveText(
        "（正在获取通道端点，稍候…若长时间无响应请重启应用。）",
      );
      await expect
        .poll(async () => {
          const r = await fetch(channel + "/api/status", { headers: { "X-Vastmere-Token": info.token } });
          return [r.status, await r.text()];
        })
        .toEqual([403, '{"error":"channel disabled"}']);
      expect((await channelInfo(page)).enabled).toBe(false);

      await page.locator("#ai-ch-enabled").check();
      await expect(status).toHaveText("🔌 已就绪 · 读取已有结果");
      await expect(copy).toBeEnabled();
      await expect.poll(async () => (await channelInfo(page)).enabled).toBe(true);
    });

    await test.step("a new token replaces the old one in the dialog, the instruction and the channel", async () => {
      /** @type {string[]} */
      const asked = [];
      page.once("dialog", (d) => {
        asked.push(d.message());
        void d.accept();
      });
      await page.locator("#ai-ch-rotate").click();
      await expect(status).toHaveText("已生成新令牌（已自动写盘，重启后不变）——请重新复制通道接入信息");
      expect(asked).toEqual(["确定换新令牌？\n旧令牌立即失效，之前发给 AI 助手的接入信息需要重新复制。"]);
      const fresh = await channelInfo(page);
      expect(fresh.token).not.toBe(info.token);
      await expect(page.locator("#ai-ch-token")).toHaveText(fresh.token);
      const text = (await page.locator("#ai-inst-text").textContent()) ?? "";
      expect(text).toContain(`X-Vastmere-Token: ${fresh.token}`);
      expect(text).not.toContain(info.token);
      expect(await runStatus(text)).toMatchObject({ ready: true });
      const old = await fetch(channel + "/api/status", { headers: { "X-Vastmere-Token": info.token } });
      expect(old.status).toBe(403);
    });

    await test.step("the close button closes it", async () => {
      await page.locator("#ai-x").click();
      await expect(dialog).toBeHidden();
    });
  });

  test("a directory's dialog names it, knows it and leads to the migration", async ({ page }) => {
    await page.goto(serve.url);
    await scanAndList(page, root);
    const dir = path.join(root, "node_modules");
    await page.locator("#list .lv-row", { hasText: "node_modules" }).first().click({ button: "right" });
    await page.locator("#ctx .ctx-item", { hasText: "AI 辅助迁移 / 清理…" }).click();

    const dialog = page.locator("#ai-mask");
    await expect(dialog).toBeVisible();
    await expect(page.locator("#ai-obj")).toHaveText(`${dir} · 3.0 MB`);
    await expect(page.locator("#ai-ch-status")).toHaveText("🔌 已就绪 · 读取已有结果");
    await expect(page.locator("#ai-inst-text")).toContainText(
      `本次重点关注：「${dir}」（识别为 npm/yarn 项目），约 3.0 MB。`,
    );
    await expect(page.locator("#ai-inst-text")).toContainText(
      "本次分析和提案范围仅限「" + dir + "」及其子目录。",
    );

    await page.locator("#ai-mode-skill").click();
    await expect(page.locator("#ai-channel")).toBeHidden();
    await expect(page.locator("#ai-data")).toBeHidden();
    await expect(page.locator("#ai-area .ai-card-title")).toHaveText("识别为：npm/yarn 项目");
    await expect(page.locator("#ai-area .ai-card-text")).toHaveText(
      "推荐方式：目录符号链接（对程序透明）——直接迁移（构建工具对符号链接透明）",
    );
    await expect(page.locator("#ai-inst-label")).toHaveText("复制指令发给已装 corvane skill 的 AI 助手：");
    await page.locator("#ai-inst-view summary").click();
    await expect(page.locator("#ai-inst-text")).toHaveText(
      `请使用 corvane skill 迁移「${dir}」到剩余空间最大的盘：该目录属于 npm/yarn 项目，优先走官方重定向（直接迁移（构建工具对符号链接透明））；无法重定向的部分用符号链接兜底；迁移前预占位，完成后 audit 验证，保留 manifest 台账与 undo 能力。`,
    );
    await page.screenshot({ path: test.info().outputPath("ai-dialog-skill.png") });

    await page.locator("#ai-copy").click();
    await expect.poll(() => clipboard(page)).toContain(`请使用 corvane skill 迁移「${dir}」`);

    const direct = page.locator("#ai-migrate");
    await expect(direct).toHaveText("直接符号链接迁移…");
    await direct.click();
    await expect(dialog).toBeHidden();
    await expect(page.locator("#mig-mask")).toBeVisible();
    await expect(page.locator("#mig-src")).toContainText(dir);
    await page.locator("#mig-close").click();
    await expect(page.locator("#mig-mask")).toBeHidden();

    // Back in scan mode from the app bar, the press on the mask closes it.
    await page.locator("#ai-bar-btn").click();
    await expect(page.locator("#ai-mode-scan")).toHaveAttribute("aria-pressed", "true");
    await page.mouse.click(5, 5);
    await expect(dialog).toBeHidden();
  });
});
