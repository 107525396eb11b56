// End to end: the path field. Only a folder that is there becomes the scope; a trailing
// separator is fine; and after a reload the path the user confirms is the one scanned, even
// while the page is still restoring the last scan.
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { chooseDirectory, makeDataHome, scanToEnd, startServe } from "./serve.js";

/** @type {string} */
let root;
/** @type {string} */
let dataHome;
/** @type {Awaited<ReturnType<typeof startServe>> | undefined} */
let serve;

test.beforeAll(async () => {
  root = await mkdtemp(path.join(os.tmpdir(), "vastmere-path-field-"));
  await mkdir(path.join(root, "first", "inner"), { recursive: true });
  await mkdir(path.join(root, "second"), { recursive: true });
  await writeFile(path.join(root, "first", "inner", "a.bin"), Buffer.alloc(100_000, 1));
  await writeFile(path.join(root, "second", "b.bin"), Buffer.alloc(200_000, 2));
  await writeFile(path.join(root, "plain.txt"), "not a folder");
  dataHome = await makeDataHome();
  serve = await startServe(dataHome);
});

test.afterAll(async () => {
  await serve?.stop();
  await rm(root, { recursive: true, force: true });
  await rm(dataHome, { recursive: true, force: true });
});

test("a missing path or a file is refused in the main area; a trailing / is accepted", async ({ page }) => {
  await page.goto(/** @type {NonNullable<typeof serve>} */ (serve).url);
  await expect(page.locator("#splash")).toHaveCount(0);
  await chooseDirectory(page, path.join(root, "first"));
  await expect(page.locator("#status")).toHaveText(new RegExp(`^已切换到 ${root}/first · `));

  const field = page.locator("#root-input");
  const cases = [
    { typed: `${root}/nope`, says: `目录不存在：${root}/nope` },
    { typed: `${root}/plain.txt`, says: `不是目录：${root}/plain.txt` },
  ];
  for (const c of cases) {
    await field.fill(c.typed.slice(1));
    await field.press("Enter");
    await expect(page.locator("#wait")).toBeVisible();
    await expect(page.locator("#wait-text")).toContainText(c.says);
    await expect(page.locator("#status")).toHaveText(c.says);
    await expect(page.locator("body")).toHaveClass(/\berr\b/);
  }
  await page.screenshot({ path: test.info().outputPath("missing-path.png") });

  // Leaving the field confirms it too.
  await field.fill(`${root}/second/`.slice(1));
  await field.blur();
  await expect(page.locator("#status")).toHaveText(new RegExp(`^已切换到 ${root}/second · `));
  await expect(page.locator("#wait-text")).not.toContainText("目录不存在");
});

test("after a reload the path confirmed while the last scan is restored is the one scanned", async ({
  page,
}) => {
  const url = /** @type {NonNullable<typeof serve>} */ (serve).url;
  await page.goto(url);
  await expect(page.locator("#splash")).toHaveCount(0);
  await chooseDirectory(page, path.join(root, "first"));
  await scanToEnd(page);

  // The restored cache (of first/) arrives only after the user has typed and confirmed.
  /** @type {() => void} */
  let release = () => {};
  const held = new Promise((resolve) => (release = () => resolve(undefined)));
  await page.route("**/bridge/invoke", async (route) => {
    if ((route.request().postData() ?? "").includes('"cmd":"read_scan_cache"')) await held;
    await route.continue();
  });
  await page.reload();
  await expect(page.locator("#splash")).toHaveCount(0);
  await page.locator("#root-drives").selectOption("/");
  const field = page.locator("#root-input");
  await field.fill(`${root}/second`.slice(1));
  await field.press("Enter");
  await expect(page.locator("#status")).toHaveText(new RegExp(`^已切换到 ${root}/second · `));
  release();
  await page.locator("#scan-btn").click();
  await expect(page.locator("#status")).toHaveText(/^扫描完成/);
  await expect(page.locator("#bar .crumb-head")).toHaveText(/^second = /);
  await expect(field).toHaveValue(`${root}/second`.slice(1));
});
