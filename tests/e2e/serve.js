// Starts the real browser host (`vastmere serve`) for end-to-end tests.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { expect } from "@playwright/test";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const bin = process.env.VASTMERE_BIN ?? path.join(repoRoot, "build/vastmere");

/** A fresh data directory (XDG_DATA_HOME) of the test's own. */
export function makeDataHome() {
  return mkdtemp(path.join(os.tmpdir(), "vastmere-e2e-"));
}

/**
 * Starts `vastmere serve` on a data directory and waits for the one line it prints: the
 * page's address with the bridge secret in the fragment. Without a data directory it uses a
 * fresh one and removes it on stop.
 * @param {string} [dataHome]
 * @param {Record<string, string>} [env] more of the host's environment
 * @param {string[]} [launcher] a program (and its arguments) that runs the host
 */
export async function startServe(dataHome, env = {}, launcher = []) {
  const ownHome = !dataHome;
  const home = dataHome ?? (await makeDataHome());
  const [program, ...args] = [...launcher, bin, "serve", "--no-open", "--port", "0"];
  const child = spawn(program, args, {
    env: { ...process.env, ...env, XDG_DATA_HOME: home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const address = new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve(line.trim()));
    child.once("error", (e) => reject(new Error(`cannot start ${bin}: ${e.message}`)));
    child.once("exit", (code) =>
      reject(new Error(`${bin} serve ended (${code}) before printing its address\n${stderr}`)),
    );
  });
  /** @type {string} */
  let url;
  try {
    url = await address;
  } catch (e) {
    child.kill("SIGTERM");
    if (ownHome) await rm(home, { recursive: true, force: true });
    throw e;
  }
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
    }
    if (ownHome) await rm(home, { recursive: true, force: true });
  };
  return { url, home, stop };
}

/**
 * Picks a directory through the drive select and the path field, as a user does.
 * @param {import("@playwright/test").Page} page
 * @param {string} dir
 */
export async function chooseDirectory(page, dir) {
  const select = page.locator("#root-drives");
  await expect(select.locator("option[value='/']")).toHaveCount(1);
  const mounts = await select
    .locator("option")
    .evaluateAll((os) => os.map((o) => /** @type {HTMLOptionElement} */ (o).value));
  // The mount that holds the directory: the longest one it lies within.
  const mount = mounts
    .filter((m) => m.startsWith("/") && (m === "/" || dir === m || dir.startsWith(m + "/")))
    .sort((a, b) => b.length - a.length)[0];
  await select.selectOption(mount);
  const field = page.locator("#root-input");
  await field.fill(dir.slice(mount.length).replace(/^\/+/, ""));
  await field.press("Enter");
}

/**
 * The reply of a bridge command the page sends, once it arrives.
 * @param {import("@playwright/test").Page} page
 * @param {string} cmd
 */
export function bridgeReply(page, cmd) {
  return page.waitForResponse(
    (r) => r.url().endsWith("/bridge/invoke") && (r.request().postData() ?? "").includes(`"cmd":"${cmd}"`),
  );
}

/**
 * Runs a scan of the chosen scope to its end, cache written.
 * @param {import("@playwright/test").Page} page
 */
export async function scanToEnd(page) {
  const cacheSaved = bridgeReply(page, "write_scan_cache");
  await page.locator("#scan-btn").click();
  await expect(page.locator("#status")).toHaveText(/^扫描完成/);
  expect(await (await cacheSaved).json()).toEqual({ ok: null });
}

/**
 * Scans a directory through the page and shows its list view.
 * @param {import("@playwright/test").Page} page
 * @param {string} dir
 */
export async function scanAndList(page, dir) {
  await expect(page.locator("#splash")).toHaveCount(0);
  await chooseDirectory(page, dir);
  await page.locator("#scan-btn").click();
  await expect(page.locator("#status")).toHaveText(/^扫描完成/, { timeout: 60_000 });
  await page.locator("#views button[data-view='list']").click();
}

/**
 * The AI channel as the native side reports it to the page.
 * @param {import("@playwright/test").Page} page
 */
export function channelInfo(page) {
  return page.evaluate(async () => {
    const { invoke } = await import("/bridge.js");
    return /** @type {{ enabled: boolean, port: number, token: string }} */ (await invoke("ai_channel_info"));
  });
}
