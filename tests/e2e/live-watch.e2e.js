// End to end: live watch after a scan follows files that grow and shrink in place, and a
// watch the system refuses (its inotify table full) is named in the status line.
import { appendFile, mkdir, mkdtemp, readFile, rm, truncate, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { fmt } from "../../ui/format.js";
import { treeTotals } from "./measure.js";
import { chooseDirectory, startServe } from "./serve.js";

const MiB = 1024 * 1024;
const WATCH_LIMIT = "/proc/sys/fs/inotify/max_user_watches";

/**
 * A tree whose files are all big enough (10 MiB and more) to be records of their own.
 * @param {Record<string, number>} files relative path → size
 */
async function makeTree(files) {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-live-"));
  for (const [rel, size] of Object.entries(files)) {
    const file = path.join(root, rel);
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, Buffer.alloc(size, 5));
  }
  return root;
}

/** The summary's total of the tree, measured as the scanner measures. */
async function totalText(/** @type {string} */ root) {
  const { s, al } = await treeTotals(root);
  return `根目录总计 ${fmt(s)}（占用 ${fmt(al)}）`;
}

/**
 * Types `dir` into the path field, below the mount the drive select shows, until the page
 * has switched to it: a drive list that arrives late (the select's change reloads it)
 * resets the field, and may do so between typing and Enter.
 * @param {import("@playwright/test").Page} page
 * @param {string} dir
 */
async function enterPath(page, dir) {
  const switched = `已切换到 ${dir} · 该范围尚未扫描，点「开始扫描」开始`;
  const mount = await page.locator("#root-drives").inputValue();
  const field = page.locator("#root-input");
  const status = page.locator("#status");
  await expect(async () => {
    if ((await status.textContent()) !== switched) {
      await field.fill(dir.slice(mount.length).replace(/^\/+/, ""));
      await field.press("Enter");
    }
    await expect(status).toHaveText(switched, { timeout: 1000 });
  }).toPass();
}

/**
 * Switches to `dir` and scans it; live watch starts once the scan is complete.
 * @param {import("@playwright/test").Page} page
 * @param {string} dir
 */
async function scan(page, dir) {
  await startScan(page, dir);
  await expect(page.locator("#status")).toHaveText(/^扫描完成/);
}

/**
 * Switches to `dir` and starts its scan.
 * @param {import("@playwright/test").Page} page
 * @param {string} dir
 */
async function startScan(page, dir) {
  await chooseDirectory(page, dir);
  await enterPath(page, dir);
  await page.locator("#scan-btn").click();
}

/** Whether this run may change the system's inotify watch limit (root, writable /proc/sys). */
async function canSetWatchLimit() {
  try {
    const value = (await readFile(WATCH_LIMIT, "utf8")).trim();
    await writeFile(WATCH_LIMIT, value);
    return true;
  } catch {
    return false;
  }
}

/**
 * Lets the page's watch_start calls through one at a time as `release` allows, each with the
 * system's inotify watch limit lowered to 1 while the native side registers the tree, so
 * that the registration really fails. The limit is shared by every process of the user:
 * it is put back as soon as the answer is in.
 * @param {import("@playwright/test").Page} page
 * @param {() => Promise<void>} [release]
 */
async function failWatchStarts(page, release = async () => {}) {
  await page.route("**/bridge/invoke", async (route) => {
    if (!(route.request().postData() ?? "").includes('"cmd":"watch_start"')) {
      await route.continue();
      return;
    }
    await release();
    const saved = (await readFile(WATCH_LIMIT, "utf8")).trim();
    /** @type {import("@playwright/test").APIResponse} */
    let response;
    await writeFile(WATCH_LIMIT, "1");
    try {
      response = await route.fetch();
    } finally {
      await writeFile(WATCH_LIMIT, saved);
    }
    await route.fulfill({ response });
  });
}

const FULL_TABLE =
  "实时监视不可用：无法监视该目录：the inotify watch limit is reached " +
  "(fs.inotify.max_user_watches = 1); raise it with sysctl";

test.describe("live watch", () => {
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;
  /** @type {string[]} */
  const trees = [];

  test.beforeEach(async () => {
    serve = await startServe();
  });

  test.afterEach(async () => {
    await serve?.stop();
    for (const dir of trees.splice(0)) await rm(dir, { recursive: true, force: true });
  });

  test("follows a file that grows and one that shrinks in place", async ({ page }) => {
    const files = { "logs/app.log": 11 * MiB, "data/table.db": 12 * MiB };
    const root = await makeTree(files);
    trees.push(root);
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await scan(page, root);
    await expect(page.locator("#summary")).toContainText("⏱ 实时监视中");
    await expect(page.locator("#summary")).toContainText(await totalText(root));

    // Appended to by a writer that closes it, and cut short by name.
    await appendFile(path.join(root, "logs/app.log"), Buffer.alloc(3 * MiB, 6));
    await truncate(path.join(root, "data/table.db"), 100_000);
    await expect(page.locator("#summary")).toContainText(await totalText(root));
    await expect(page.locator("#summary")).toContainText(/已感知 \d+ 项变更/);
  });

  test("says why a tree cannot be watched and turns watching off", async ({ page }) => {
    test.skip(!(await canSetWatchLimit()), "needs root to lower fs.inotify.max_user_watches");
    const files = { "a/big.bin": 10 * MiB };
    const root = await makeTree(files);
    trees.push(root);
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await failWatchStarts(page);
    const stopped = page.waitForRequest(
      (r) => r.url().endsWith("/bridge/invoke") && (r.postData() ?? "").includes('"cmd":"watch_stop"'),
    );
    // The watch's refusal follows the scan's end at once and takes the status line.
    await startScan(page, root);

    await expect(page.locator("#status")).toHaveText(FULL_TABLE);
    await expect(page.locator("body")).toHaveClass(/\berr\b/);
    await expect(page.locator("body")).not.toHaveClass(/\bwatching\b/);
    await expect(page.locator("#summary")).not.toContainText("实时监视中");
    await stopped; // whatever the other roots hold is given back

    // Nothing follows the tree any more.
    const before = await totalText(root);
    await appendFile(path.join(root, "a/big.bin"), Buffer.alloc(MiB, 1));
    await page.waitForTimeout(1500);
    await expect(page.locator("#summary")).toContainText(before);
  });

  test("a refusal that comes after watching was turned off changes nothing", async ({ page }) => {
    test.skip(!(await canSetWatchLimit()), "needs root to lower fs.inotify.max_user_watches");
    const first = await makeTree({ "x.bin": 10 * MiB });
    const second = await makeTree({ "y.bin": 10 * MiB });
    trees.push(first, second);
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    /** @type {() => void} */
    let letGo = () => {};
    const held = new Promise((resolve) => (letGo = () => resolve(undefined)));
    /** @type {() => void} */
    let arrived = () => {};
    const waiting = new Promise((resolve) => (arrived = () => resolve(undefined)));
    await failWatchStarts(page, async () => {
      arrived();
      await held;
    });
    await scan(page, first);
    await waiting;

    // The user moves on while the watch of the first tree is still on its way. Both trees
    // share a parent, and with it the drive select's mount.
    await enterPath(page, second);
    const switched = `已切换到 ${second} · 该范围尚未扫描，点「开始扫描」开始`;
    const stopped = page.waitForRequest(
      (r) => r.url().endsWith("/bridge/invoke") && (r.postData() ?? "").includes('"cmd":"watch_stop"'),
    );
    letGo();
    // The stop waits for the start's answer, so the page has seen the refusal by now.
    await stopped;
    await expect(page.locator("#status")).toHaveText(switched);
    await expect(page.locator("body")).not.toHaveClass(/\berr\b/);
  });
});
