// End to end: `vastmere DIR` opens on that directory and scans it, as a file manager's
// "open with" does. Without a display the program serves the page in the browser host.
import { spawn } from "node:child_process";
import { mkdir, mkdtemp, rm, symlink, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { expect, test } from "@playwright/test";
import { fmt } from "../../ui/format.js";
import { treeTotals } from "./measure.js";
import { bin, bridgeReply, makeDataHome } from "./serve.js";

/**
 * Starts the program on `dir` as a desktop launch would, with no display, and returns the
 * address it serves the page on.
 * @param {string} dir
 * @param {string} home
 */
async function startOn(dir, home) {
  const child = spawn(bin, [dir], {
    env: {
      ...process.env,
      DISPLAY: "",
      WAYLAND_DISPLAY: "",
      XDG_DATA_HOME: home,
      // No registered browser to open: the test's own browser takes the address.
      XDG_DATA_DIRS: path.join(home, "none"),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve(line.trim()));
    child.once("exit", (code) => reject(new Error(`ended (${code}) before its address\n${stderr}`)));
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await ended;
  };
  return { url: /** @type {string} */ (url), stop };
}

test("a directory given on the command line is opened and scanned once", async ({ page }) => {
  const home = await makeDataHome();
  const base = await mkdtemp(path.join(os.tmpdir(), "vastmere-start-"));
  const tree = path.join(base, "photos");
  await mkdir(path.join(tree, "2026"), { recursive: true });
  await writeFile(path.join(tree, "2026", "a.jpg"), Buffer.alloc(3 * 1024 * 1024, 1));
  await writeFile(path.join(tree, "b.txt"), "hello");
  // Through a link, as a launcher may pass it: the real folder is what gets scanned.
  await symlink(tree, path.join(base, "link"));
  const totals = await treeTotals(tree);
  const app = await startOn(path.join(base, "link"), home);
  try {
    const cacheSaved = bridgeReply(page, "write_scan_cache");
    await page.goto(app.url);
    await expect(page.locator("#status")).toHaveText(/^扫描完成/, { timeout: 60_000 });
    await expect(page.locator("#summary")).toContainText(
      `根目录总计 ${fmt(totals.s)}（占用 ${fmt(totals.al)}）`,
    );
    await expect(page.locator("#foot-stats")).toContainText(`当前 ${tree}`);

    // A reload shows the scan it has instead of starting another.
    expect(await (await cacheSaved).json()).toEqual({ ok: null });
    await page.reload();
    await expect(page.locator("#status")).toHaveText(/^已恢复上次扫描结果/);
    await expect(page.locator("#foot-stats")).toContainText(`当前 ${tree}`);
  } finally {
    await app.stop();
    await rm(base, { recursive: true, force: true });
    await rm(home, { recursive: true, force: true });
  }
});
