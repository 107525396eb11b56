// End to end: the scan choices beside the Start button. A root the page holds no picture of
// is scanned in full, "完整重扫" finds a file that grew in place, and the "全速扫描" choice
// is kept by the native side across reloads and restarts.
import { appendFile, mkdir, mkdtemp, rm, stat, unlink, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { fmt } from "../../ui/format.js";
import { chooseDirectory, makeDataHome, startServe } from "./serve.js";

const MiB = 1024 * 1024;

/** Files of the fixture, relative to its root, with their sizes. */
const FILES = [
  ["notes.txt", 3000],
  ["docs/report.pdf", Math.round(1.5 * MiB)],
  ["docs/old/draft.doc", Math.round(1.2 * MiB)],
  ["media/movie.mkv", 11 * MiB],
  ["media/clips/a.bin", 2 * MiB],
];

/**
 * The root's totals as the page holds them after a scan.
 * @param {import("@playwright/test").Page} page
 * @param {string} root
 */
async function rootTotals(page, root) {
  const totals = await page.evaluate(async (r) => {
    const main = await import("/main.js");
    const node = main.state.store.get(main.state.style.key(r));
    return node ? { s: node.s, al: node.al ?? node.s } : null;
  }, root);
  if (!totals) throw new Error(`the page holds no node for ${root}`);
  return totals;
}

async function makeFixture() {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-choices-"));
  for (const [rel, size] of FILES) {
    const file = path.join(root, String(rel));
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, Buffer.alloc(Number(size), 7));
  }
  return root;
}

/** @param {{ s: number, al: number }} t */
function totalText(t) {
  return `根目录总计 ${fmt(t.s)}（占用 ${fmt(t.al)}）`;
}

/**
 * The next call of a bridge command the page sends: its arguments and its reply.
 * @param {import("@playwright/test").Page} page
 * @param {string} cmd
 */
async function nextCall(page, cmd) {
  const response = await page.waitForResponse(
    (r) => r.url().endsWith("/bridge/invoke") && (r.request().postData() ?? "").includes(`"cmd":"${cmd}"`),
  );
  const body = JSON.parse(response.request().postData() ?? "{}");
  return { args: body.args, reply: await response.json() };
}

/**
 * Scans the directory shown with one of the two buttons and waits for the scan's end.
 * @param {import("@playwright/test").Page} page
 * @param {"#scan-btn" | "#rescan-btn"} button
 */
async function scanWith(page, button) {
  const started = nextCall(page, "scan_start");
  await page.locator(button).click();
  const { args, reply } = await started;
  expect(reply).toEqual({ ok: null });
  await expect(page.locator("#status")).toHaveText(/^扫描完成，用时 [\d.]+s，增量复用 \d+ 个目录$/);
  return args;
}

/**
 * What the page shows of a scanned root: the totals, its items and the treemap's cells.
 * @param {import("@playwright/test").Page} page
 * @param {string} root
 * @param {{ s: number, al: number }} totals
 */
async function expectFullPicture(page, root, totals) {
  await expect(page.locator("#summary")).toContainText(totalText(totals));
  // docs/ and media/ from the scan, notes.txt from the listing of the directory shown.
  await expect(page.locator("#foot-stats")).toHaveText(`当前 ${root} · 3 项`);
  await expect(page.locator("#wait")).toBeHidden();
  for (const name of ["docs", "media"]) {
    await expect(page.locator(`.cell:not(.gone)[data-path="${path.join(root, name)}"]`)).toBeVisible();
  }
}

test.describe("a root the page holds no picture of", () => {
  /** @type {string} */
  let root;
  /** @type {string} */
  let dataHome;

  test.beforeEach(async () => {
    root = await makeFixture();
    dataHome = await makeDataHome();
  });

  test.afterEach(async () => {
    await rm(root, { recursive: true, force: true });
    await rm(dataHome, { recursive: true, force: true });
  });

  const losses = [
    {
      name: "its cache was never written",
      /** @param {string} cache */
      lose: (cache) => unlink(cache),
      shownAtStart: "就绪",
    },
    {
      name: "its cache held only the root's total",
      /**
       * What a scan that took the root over whole left behind: one directory, no items.
       * @param {string} cache
       * @param {{ s: number, al: number }} t
       */
      lose: (cache, t) =>
        writeFile(
          cache,
          JSON.stringify({
            v: 1,
            root,
            at: Date.now() - 3_600_000,
            volUsed: null,
            volTotal: null,
            deniedCount: 0,
            nodes: [[root, path.basename(root), t.s, t.al, 1, 0, 0]],
            files: [],
          }),
        ),
      shownAtStart: "已恢复上次扫描结果（1 小时前）· 建议重新扫描刷新",
    },
  ];

  for (const loss of losses) {
    test(`is scanned in full when ${loss.name}`, async ({ page }) => {
      let serve = await startServe(dataHome);
      try {
        await page.goto(serve.url);
        await expect(page.locator("#splash")).toHaveCount(0);
        await chooseDirectory(page, root);
        const saved = nextCall(page, "write_scan_cache");
        // Never scanned: in full as well.
        expect((await scanWith(page, "#scan-btn")).full).toBe(true);
        const totals = await rootTotals(page, root);
        expect(totals.s).toBeGreaterThanOrEqual(FILES.reduce((sum, [, size]) => sum + Number(size), 0));
        await expectFullPicture(page, root, totals);
        expect((await saved).reply).toEqual({ ok: null });
        await serve.stop();

        // The baseline stays: an incremental scan would take the unchanged root over whole.
        const appDir = path.join(dataHome, "com.vastmere.app");
        await stat(path.join(appDir, "scan-baseline.json"));
        await loss.lose(path.join(appDir, "scan-cache.json"), totals);

        serve = await startServe(dataHome);
        await page.goto(serve.url);
        await expect(page.locator("#splash")).toHaveCount(0);
        await expect(page.locator("#status")).toHaveText(loss.shownAtStart);
        if (loss.shownAtStart === "就绪") await chooseDirectory(page, root);
        await expect(page.locator("#root-input")).toHaveValue(root.replace(/^\/+/, ""));

        expect((await scanWith(page, "#scan-btn")).full).toBe(true);
        await expect(page.locator("#status")).toHaveText(/，增量复用 0 个目录$/);
        await expectFullPicture(page, root, totals);
        expect(await rootTotals(page, root)).toEqual(totals);
        await page.screenshot({ path: test.info().outputPath("full-picture.png") });

        // Now that the page holds the picture, Start is incremental again.
        expect((await scanWith(page, "#scan-btn")).full).toBe(false);
        await expectFullPicture(page, root, totals);
      } finally {
        await serve.stop();
      }
    });
  }
});

test("完整重扫 finds a file that grew in place, which an incremental scan cannot see", async ({ page }) => {
  const root = await makeFixture();
  const serve = await startServe();
  try {
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await expect(page.locator("#rescan-btn")).toHaveText("完整重扫");
    await chooseDirectory(page, root);
    await scanWith(page, "#scan-btn");
    const before = await rootTotals(page, root);
    await expectFullPicture(page, root, before);

    // Growing a file changes no directory's time; below 10 MiB, live watch passes it by too.
    const notes = path.join(root, "notes.txt");
    const small = await stat(notes);
    await appendFile(notes, Buffer.alloc(3 * MiB, 1));
    const grown = await stat(notes);
    const after = {
      s: before.s + grown.size - small.size,
      al: before.al + (grown.blocks - small.blocks) * 512,
    };

    expect((await scanWith(page, "#scan-btn")).full).toBe(false);
    await expect(page.locator("#status")).toHaveText(/，增量复用 1 个目录$/);
    await expect(page.locator("#summary")).toContainText(totalText(before));

    expect((await scanWith(page, "#rescan-btn")).full).toBe(true);
    await expectFullPicture(page, root, after);
    await expect(page.locator("#rescan-btn")).toBeEnabled();
  } finally {
    await serve.stop();
    await rm(root, { recursive: true, force: true });
  }
});

test("全速扫描 is kept by the native side across reloads and restarts", async ({ page }) => {
  const dataHome = await makeDataHome();
  const root = await makeFixture();
  let serve = await startServe(dataHome);
  try {
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    const box = page.locator("#full-speed-box");
    await expect(page.locator("#full-speed")).toHaveText("全速扫描");
    await expect(box).not.toBeChecked();

    const set = nextCall(page, "scan_set_full_speed");
    await page.locator("#full-speed").click();
    expect(await set).toEqual({ args: { enabled: true }, reply: { ok: null } });
    await page.locator("#appbar").screenshot({ path: test.info().outputPath("appbar.png") });

    await page.reload();
    await expect(page.locator("#splash")).toHaveCount(0);
    await expect(box).toBeChecked();
    // A scan at full speed is a scan like any other.
    await chooseDirectory(page, root);
    await scanWith(page, "#scan-btn");
    await expectFullPicture(page, root, await rootTotals(page, root));

    await serve.stop();
    serve = await startServe(dataHome);
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await expect(box).toBeChecked();

    const unset = nextCall(page, "scan_set_full_speed");
    await box.uncheck();
    expect(await unset).toEqual({ args: { enabled: false }, reply: { ok: null } });
    await page.reload();
    await expect(page.locator("#splash")).toHaveCount(0);
    await expect(box).not.toBeChecked();
  } finally {
    await serve.stop();
    await rm(dataHome, { recursive: true, force: true });
    await rm(root, { recursive: true, force: true });
  }
});
