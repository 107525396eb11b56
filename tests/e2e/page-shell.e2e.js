// End to end: the page in Chromium against the real browser host (`vastmere serve`).
import { expect, test } from "@playwright/test";
import { startServe } from "./serve.js";

/** @type {Awaited<ReturnType<typeof startServe>>} */
let serve;

test.beforeAll(async () => {
  serve = await startServe();
});

test.afterAll(async () => {
  await serve?.stop();
});

test("the serve address carries the loopback origin and the secret in the fragment", () => {
  expect(serve.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/#k=.+$/);
});

test("start-up lists the volumes, hides the splash and is ready", async ({ page }) => {
  /** @type {string[]} */
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));

  await page.goto(serve.url);

  const drives = page.locator("#root-drives option");
  await expect(drives.first()).toBeAttached();
  expect(
    await drives.evaluateAll((os) => os.map((o) => /** @type {HTMLOptionElement} */ (o).value)),
  ).toContain("/");
  await expect(page.locator("#splash")).toHaveCount(0);
  await expect(page.locator("#status")).toHaveText("就绪");

  // The secret leaves the visible address.
  expect(new URL(page.url()).hash).toBe("");
  expect(errors).toEqual([]);
});

test("the frame shows its regions and texts and switches views", async ({ page }) => {
  await page.goto(serve.url);
  await expect(page.locator("#splash")).toHaveCount(0);

  await expect(page.locator("#scan-btn")).toHaveText("开始扫描");
  await expect(page.locator("#scan-btn")).toBeEnabled();
  await expect(page.locator("#stop-btn")).toHaveText("停止");
  await expect(page.locator("#stop-btn")).toBeDisabled();
  await expect(page.locator("#views button")).toHaveText([
    "方块视图",
    "列表视图",
    "大文件榜",
    "类型统计",
    "历史对比",
  ]);
  await expect(page.locator("body")).toHaveAttribute("data-view", "treemap");
  await expect(page.locator("#foot-hint")).toHaveText("单击展开/收起 · 双击进入 · 右键更多操作");
  // Nothing scanned yet: the empty state names the root.
  await expect(page.locator("#bar")).toHaveText("/ · 尚未扫描");
  await expect(page.locator("#wait")).toContainText("/ 还没有扫描记录");

  for (const [name, region, height] of [
    ["appbar", "#appbar", 50],
    ["view bar", "#viewbar", 44],
    ["breadcrumb", "#bar", 34],
    ["footer", "#foot", 30],
  ]) {
    const box = await page.locator(/** @type {string} */ (region)).boundingBox();
    expect(box?.height, name).toBe(height);
  }

  await page.getByRole("button", { name: "列表视图" }).click();
  await expect(page.locator("body")).toHaveAttribute("data-view", "list");
  await expect(page.locator("#views button.on")).toHaveText("列表视图");
  await expect(page.locator("#foot-hint")).toHaveText("双击进入目录 · 单击表头排序 · 右键更多操作");
  await expect(page.locator("#list")).toBeVisible();
  await expect(page.locator("#map")).toBeHidden();
});

test("a reload keeps the bridge working without the secret in the address", async ({ page }) => {
  await page.goto(serve.url);
  await expect(page.locator("#root-drives option").first()).toBeAttached();
  await page.reload();
  await expect(page.locator("#splash")).toHaveCount(0);
  await expect(page.locator("#root-drives option[value='/']")).toHaveCount(1);
  await expect(page.locator("#status")).toHaveText("就绪");
});
