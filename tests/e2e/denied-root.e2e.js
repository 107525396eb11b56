// End to end: a scan of a directory the host may not read. Tests run as root, whose
// capabilities would read anything: the host runs without them, as a user's would.
import { chmod, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { chooseDirectory, startServe } from "./serve.js";

const WITHOUT_OVERRIDES = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"];

test("a directory that cannot be read shows as denied, not as an empty directory", async ({ page }) => {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-denied-"));
  const locked = path.join(root, "locked");
  await mkdir(locked);
  await writeFile(path.join(locked, "secret.bin"), Buffer.alloc(4096, 1));
  await chmod(locked, 0);
  const serve = await startServe(undefined, {}, WITHOUT_OVERRIDES);
  try {
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, locked);
    await page.locator("#scan-btn").click();

    await expect(page.locator("#status")).toHaveText(new RegExp(`^扫描完成.* · 无权读取 ${locked}$`));
    await expect(page.locator("body")).toHaveClass(/\bwarn\b/);
    await expect(page.locator("#wait")).toBeVisible();
    await expect(page.locator("#wait-text")).toContainText(`无权读取 ${locked}`);
    await expect(page.locator("#wait-text")).not.toContainText("空目录");
    await page.screenshot({ path: test.info().outputPath("denied-root.png") });

    await page.locator("#wait-text button", { hasText: "查看无权限目录" }).click();
    await expect(page.locator("#denied-mask")).toBeVisible();
    await expect(page.locator("#denied-list")).toContainText(locked);
  } finally {
    await serve.stop();
    await chmod(locked, 0o700);
    await rm(root, { recursive: true, force: true });
  }
});
