// End to end in the browser host: the launch file that `vastmere serve` opens the browser
// on leads Chromium to the page and is gone once the page runs; a CSV export is the
// browser's own download, and the page asks the native side for no dialog and no write.
import { spawn } from "node:child_process";
import { access, chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";
import { expect, test } from "@playwright/test";
import { bin, chooseDirectory, scanToEnd, startServe } from "./serve.js";
import { buildTree } from "./sparse-tree.js";

const MiB = 1024 * 1024;

/** @param {string} file */
const exists = (file) =>
  access(file).then(
    () => true,
    () => false,
  );

/**
 * `vastmere serve` as a user starts it, opening the browser: the browser is a stand-in,
 * registered as the desktop's handler of web addresses, that writes down the file it was
 * given. Resolves to the printed address, that file and a stop function.
 * @param {string} work a scratch directory
 */
async function serveOpeningTheBrowser(work) {
  const dataHome = path.join(work, "data");
  const configHome = path.join(work, "config");
  const given = path.join(work, "given");
  const browser = path.join(work, "browser");
  await mkdir(path.join(dataHome, "applications"), { recursive: true });
  await mkdir(configHome, { recursive: true });
  await writeFile(browser, `#!/bin/sh\nprintf '%s' "$1" > '${given}.part'\nmv '${given}.part' '${given}'\n`);
  await chmod(browser, 0o700);
  await writeFile(
    path.join(dataHome, "applications", "stand-in.desktop"),
    `[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=${browser} %u\n` +
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
  );
  await writeFile(
    path.join(configHome, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=stand-in.desktop\n",
  );
  const env = { ...process.env, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]) delete env[name];
  const child = spawn(bin, ["serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve(line.trim()));
    child.once("exit", (code) =>
      reject(new Error(`${bin} serve ended (${code}) before printing its address`)),
    );
  });
  await expect.poll(() => exists(given), { timeout: 30_000 }).toBe(true);
  const argument = await readFile(given, "utf8");
  const launchFile = argument.startsWith("file://") ? new URL(argument).pathname : argument;
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await ended;
  };
  return { url: /** @type {string} */ (url), launchFile, stop };
}

test("the launch file leads the browser to the page and goes once the page runs", async ({ page }) => {
  const work = await mkdtemp(path.join(os.tmpdir(), "vastmere-launch-"));
  const serve = await serveOpeningTheBrowser(work);
  try {
    expect(serve.launchFile).toMatch(/\/com\.vastmere\.app\/runtime\/launch-[0-9a-f]+\.html$/);
    expect(await exists(serve.launchFile)).toBe(true);
    await page.goto(pathToFileURL(serve.launchFile).href);
    // The page takes the secret out of its address once it has read it.
    await expect(page).toHaveURL(serve.url.replace(/#.*$/, ""));
    await expect(page.locator("#splash")).toHaveCount(0);
    // Its bridge works: it reached the page with the secret, and the file has gone.
    await expect(page.locator("#root-drives option[value='/']")).toHaveCount(1);
    await expect.poll(() => exists(serve.launchFile)).toBe(false);
  } finally {
    await serve.stop();
    await rm(work, { recursive: true, force: true });
  }
});

test("a CSV export is a download of the browser's, with no dialog or write of the native side", async ({
  page,
}) => {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-csv-"));
  await buildTree(root, { "a.iso": 30 * MiB, sub: { "b.iso": 20 * MiB, "c.log": 12 * MiB } });
  const serve = await startServe();
  /** @type {string[]} */
  const asked = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/bridge/invoke")) return;
    const call = JSON.parse(request.postData() ?? "{}");
    asked.push(call.cmd ?? call.plugin);
  });
  try {
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await scanToEnd(page);
    await page.locator("#views button[data-view='types']").click();
    await expect(page.locator("#types .tv-row .c-type")).toHaveText(["iso", "log"]);

    const downloading = page.waitForEvent("download");
    await page.locator("#types-export").click();
    const download = await downloading;
    expect(download.suggestedFilename()).toBe("vastmere-types.csv");
    const bytes = await readFile(/** @type {string} */ (await download.path()));
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(bytes.subarray(3).toString("utf8").split("\r\n")).toEqual([
      "扩展名,文件数,大小(字节),占用(字节),大小(可读)",
      `iso,2,${50 * MiB},0,50.0 MB`,
      `log,1,${12 * MiB},0,12.0 MB`,
      "",
    ]);
    await expect(page.locator("#status")).toHaveText("已导出：vastmere-types.csv");
    expect(asked).not.toContain("save_text_file");
    expect(asked).not.toContain("dialog.save");
  } finally {
    await serve.stop();
    await rm(root, { recursive: true, force: true });
  }
});
