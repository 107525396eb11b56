// End to end: a scan of a real tree through the page's controls, live changes after it, the
// cache across a restart of the host, and a start refused while a scan runs.
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, rename, rm, stat, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { fmt } from "../../ui/format.js";
import { treeTotals } from "./measure.js";
import { bridgeReply, chooseDirectory, makeDataHome, startServe } from "./serve.js";

const MiB = 1024 * 1024;

/** Files of the fixture, relative to its root, with their sizes. */
const FILES = [
  ["notes.txt", 3000],
  ["top.bin", MiB + 5],
  ["docs/report.pdf", 1.5 * MiB],
  ["docs/tiny", 1],
  ["media/movie.mkv", 11 * MiB],
  ["media/deep/er/clip.bin", 2 * MiB],
];

/** Size and allocated size as the scanner measures them on Linux. */
async function measure(/** @type {string} */ file) {
  const st = await stat(file);
  return { s: st.size, al: st.blocks * 512 };
}

async function makeFixture() {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-fixture-"));
  const outside = await mkdtemp(path.join(os.tmpdir(), "vastmere-outside-"));
  for (const [rel, size] of FILES) {
    const file = path.join(root, /** @type {string} */ (rel));
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, Buffer.alloc(/** @type {number} */ (size), 7));
  }
  const totals = await treeTotals(root);
  const stray = path.join(outside, "moved.iso");
  await writeFile(stray, Buffer.alloc(12 * MiB, 3));
  const strayTotals = await measure(stray);
  const strayDir = path.join(outside, "fresh");
  await mkdir(strayDir);
  await writeFile(path.join(strayDir, "small.txt"), Buffer.alloc(5000, 1));
  const strayDirTotals = await treeTotals(strayDir);
  const cleanup = async () => {
    await rm(root, { recursive: true, force: true });
    await rm(outside, { recursive: true, force: true });
  };
  return { root, stray, strayDir, totals, strayTotals, strayDirTotals, cleanup };
}

/**
 * @param {{ s: number, al: number }} t
 */
function totalText(t) {
  return `根目录总计 ${fmt(t.s)}（占用 ${fmt(t.al)}）`;
}

/**
 * Picks a directory as a user does and waits for the switch to be confirmed.
 * @param {import("@playwright/test").Page} page
 * @param {string} dir
 */
async function switchTo(page, dir) {
  await chooseDirectory(page, dir);
  await expect(page.locator("#status")).toHaveText(`已切换到 ${dir} · 该范围尚未扫描，点「开始扫描」开始`);
}

test.describe("a scan of a fixture tree", () => {
  test.describe.configure({ mode: "serial" });

  /** @type {Awaited<ReturnType<typeof makeFixture>>} */
  let fixture;
  /** @type {string} */
  let dataHome;
  /** @type {Awaited<ReturnType<typeof startServe>> | undefined} */
  let serve;

  test.beforeAll(async () => {
    fixture = await makeFixture();
    dataHome = await makeDataHome();
  });

  test.afterAll(async () => {
    await serve?.stop();
    await fixture?.cleanup();
    if (dataHome) await rm(dataHome, { recursive: true, force: true });
  });

  test("counts the tree, saves the cache and follows live changes", async ({ page }) => {
    /** @type {string[]} */
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    serve = await startServe(dataHome);
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await switchTo(page, fixture.root);

    const cacheSaved = bridgeReply(page, "write_scan_cache");
    const watchStarted = bridgeReply(page, "watch_start");
    await page.locator("#scan-btn").click();

    await expect(page.locator("#status")).toHaveText(/^扫描完成，用时 [\d.]+s，增量复用 \d+ 个目录$/);
    await expect(page.locator("body")).toHaveClass(/\bdone\b/);
    await expect(page.locator("#scan-btn")).toBeEnabled();
    await expect(page.locator("#stop-btn")).toBeDisabled();
    await expect(page.locator("#summary")).toContainText(totalText(fixture.totals));
    const name = path.basename(fixture.root);
    await expect(page.locator("#bar")).toHaveText(
      `${name} = ${fmt(fixture.totals.s)} · 占用 ${fmt(fixture.totals.al)}`,
    );
    // Directories come as records, files only from 10 MiB on; the small files of the
    // directory shown are listed on demand.
    await expect(page.locator("#foot-stats")).toHaveText(`当前 ${fixture.root} · 4 项`);

    expect(await (await cacheSaved).json()).toEqual({ ok: null });
    expect(await (await watchStarted).json()).toEqual({ ok: null });
    await expect(page.locator("#summary")).toContainText("⏱ 实时监视中");

    await rename(fixture.stray, path.join(fixture.root, "media", "moved.iso"));
    const grown = {
      s: fixture.totals.s + fixture.strayTotals.s,
      al: fixture.totals.al + fixture.strayTotals.al,
    };
    await expect(page.locator("#summary")).toContainText(totalText(grown));
    await expect(page.locator("#summary")).toContainText(/已感知 \d+ 项变更/);

    // A new directory is known at once but measured only when it is opened.
    await rename(fixture.strayDir, path.join(fixture.root, "fresh"));
    await expect(page.locator("#foot-stats")).toHaveText(`当前 ${fixture.root} · 5 项`);
    const field = page.locator("#root-input");
    await field.fill(`${await field.inputValue()}/fresh`);
    await field.press("Enter");
    const fresh = fixture.strayDirTotals;
    await expect(page.locator("#bar .crumb-head")).toHaveText(
      `fresh = ${fmt(fresh.s)} · 占用 ${fmt(fresh.al)}`,
    );
    await expect(page.locator("#bar .crumb").first()).toHaveText("⬅ 返回");
    await expect(page.locator("#status")).toHaveText("目录刷新结束");
    await expect(page.locator("#summary")).toContainText(
      totalText({ s: grown.s + fresh.s, al: grown.al + fresh.al }),
    );
    await page.locator("#bar .crumb").first().click();
    await expect(page.locator("#foot-stats")).toHaveText(`当前 ${fixture.root} · 5 项`);
    expect(errors).toEqual([]);
  });

  test("a restarted host shows the saved scan again", async ({ page }) => {
    await serve?.stop();
    serve = await startServe(dataHome);
    await page.goto(serve.url);

    // The cache was written moments ago, and the text says so.
    await expect(page.locator("#status")).toHaveText("已恢复上次扫描结果（刚刚）· 建议重新扫描刷新");
    await expect(page.locator("body")).toHaveClass(/\bdone\b/);
    // The cache was written before the move: it holds the scan's own totals.
    await expect(page.locator("#summary")).toContainText(totalText(fixture.totals));
    await expect(page.locator("#root-input")).toHaveValue(fixture.root.replace(/^\/+/, ""));
    await expect(page.locator("#wait")).toBeHidden();
  });
});

/**
 * A tree of many empty directories, large enough that its scan is still running when the checks
 * below are done: a real system tree such as /usr is counted in a fraction of a second.
 */
async function makeWideTree() {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-wide-"));
  // One mkdir per top-level branch keeps each argument list well below the system's limit.
  for (let a = 0; a < 200; a++) {
    execFileSync("bash", ["-c", `mkdir -p "$1"/d${a}/e{0..99}/f{0..9}`, "bash", root]);
  }
  return root;
}

test.describe("while a scan runs", () => {
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;
  /** @type {string} */
  let wide;

  test.beforeAll(async () => {
    test.setTimeout(120_000);
    wide = await makeWideTree();
    serve = await startServe();
  });

  test.afterAll(async () => {
    test.setTimeout(120_000);
    await serve?.stop();
    // rm(1) takes the 200 000 directories down several times faster than Node's rm.
    if (wide) execFileSync("rm", ["-rf", "--", wide]);
  });

  test("another start and a scope switch are refused, and Stop ends the scan", async ({ page }) => {
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    // The wide tree is still being counted when the checks run; it is stopped below.
    await switchTo(page, wide);
    await page.locator("#scan-btn").click();
    await expect(page.locator("#status")).toHaveText("后台扫描中…");
    await expect(page.locator("body")).toHaveClass(/\bscanning\b/);
    await expect(page.locator("#scan-btn")).toBeDisabled();
    await expect(page.locator("#stop-btn")).toBeEnabled();

    // Start is disabled while scanning; other parts of the page start scans through this.
    await page.evaluate(async (dir) => {
      const main = await import("/main.js");
      main.startScanRoots([dir], false);
    }, wide);
    await expect(page.locator("#status")).toHaveText("已有扫描在进行，请先等它结束或点击「停止」");

    await page.locator("#root-drives").selectOption("/");
    await expect(page.locator("#status")).toHaveText("扫描进行中——请先「停止」再切换扫描范围");
    await expect(page.locator("body")).toHaveClass(/\berr\b/);
    await expect(page.locator("#root-input")).toHaveValue(wide.replace(/^\/+/, ""));

    await page.locator("#stop-btn").click();
    await expect(page.locator("#status")).toHaveText("扫描已停止");
    // What was measured, said to be partial: never a total that looks final.
    await expect(page.locator("#summary")).toContainText(/扫描未完成：已扫描 .+（占用 .+）/);
    await expect(page.locator("#summary")).not.toContainText("根目录总计");
    await expect(page.locator("body")).toHaveClass(/\berr\b/);
    await expect(page.locator("#scan-btn")).toBeEnabled();
    await expect(page.locator("#stop-btn")).toBeDisabled();
  });

  test("a page opened while a scan runs follows it and ends with the whole picture", async ({
    page,
    context,
  }) => {
    test.setTimeout(120_000);
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await switchTo(page, wide);
    await page.locator("#scan-btn").click();
    await expect(page.locator("#status")).toHaveText("后台扫描中…");

    // A second window, as a reload would be: it has missed the scan's start and first records.
    const other = await context.newPage();
    await other.goto(serve.url);
    await expect(other.locator("#status")).toHaveText("后台扫描中…（页面打开前已开始）");
    await expect(other.locator("body")).toHaveClass(/\bscanning\b/);
    await expect(other.locator("#stop-btn")).toBeEnabled();
    await expect(other.locator("#root-input")).toHaveValue(wide.replace(/^\/+/, ""));
    await expect(other.locator("#summary")).toContainText(/已扫描 .+（占用 .+）/);

    // When it ends, the roots are counted again in full, and the picture is whole.
    await expect(other.locator("#status")).toHaveText(/^扫描完成/, { timeout: 90_000 });
    const du = (/** @type {string} */ unit) =>
      Number(execFileSync("du", ["-sx", unit, wide], { encoding: "utf8" }).split("\t")[0]);
    await expect(other.locator("#summary")).toContainText(totalText({ s: du("-b"), al: du("-B1") }));
    await other.screenshot({ path: test.info().outputPath("attached.png") });
    await other.close();
  });
});
