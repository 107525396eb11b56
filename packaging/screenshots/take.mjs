// Takes the AppStream screenshots: the real browser host on a tree that looks like a home
// folder, shown in Debian's Chromium. Run from the repository after a build:
//   node packaging/screenshots/take.mjs
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, expect } from "@playwright/test";
import { chooseDirectory, startServe } from "../../tests/e2e/serve.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const GB = 1e9;
const MB = 1e6;

/** A home folder's mix; the files are allocated but never written (fallocate), so they take
 * real space on disk for the few seconds the script runs, and no time to make. */
const HOME = {
  Videos: {
    "holiday-2024.mkv": 2.4 * GB,
    "talk-recording.mp4": 700 * MB,
    "drone-flight.mov": 1.1 * GB,
    clips: { "a.mp4": 210 * MB, "b.mp4": 140 * MB, "c.mp4": 75 * MB },
  },
  Pictures: {
    2023: { "raw-0001.cr3": 21 * MB, "raw-0002.cr3": 19 * MB, "raw-0003.cr3": 22 * MB },
    2024: { "album.zip": 540 * MB, "panorama.tif": 140 * MB },
    "wallpaper.png": 4 * MB,
  },
  Projects: {
    "web-shop": { node_modules: { "cache.pack": 300 * MB, "bundle.js": 15 * MB }, "src.tar": 10 * MB },
    "ml-notebooks": { "dataset.parquet": 950 * MB, "model.ckpt": 430 * MB },
    "game-engine": {
      build: { "engine.o": 100 * MB, "engine.pdb": 180 * MB },
      assets: { "textures.pak": 640 * MB },
    },
  },
  Downloads: {
    "debian-12-amd64-netinst.iso": 660 * MB,
    "installer.run": 80 * MB,
    "slides.pdf": 6 * MB,
    "archive.tar.zst": 250 * MB,
  },
  Music: { "live-set.flac": 300 * MB, "podcast.mp3": 32 * MB, "playlist.m3u": 2000 },
  ".cache": { "thumbnails.db": 120 * MB, "browser-cache": 400 * MB },
  ".local": { share: { Trash: { "old-backup.tar": 800 * MB } } },
  "notes.md": 40000,
};

/**
 * @param {string} dir
 * @param {Record<string, unknown>} tree
 */
async function buildTree(dir, tree) {
  await mkdir(dir, { recursive: true });
  for (const [name, v] of Object.entries(tree)) {
    const p = path.join(dir, name);
    if (typeof v === "number") execFileSync("fallocate", ["-l", String(Math.round(v)), p]);
    else await buildTree(p, /** @type {Record<string, unknown>} */ (v));
  }
}

const work = await mkdtemp(path.join(os.tmpdir(), "vastmere-screenshots-"));
const home = path.join(work, "home");
await buildTree(home, HOME);
const serve = await startServe();
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, locale: "en-US" });
  await page.goto(serve.url);
  await expect(page.locator("#splash")).toHaveCount(0);
  await chooseDirectory(page, home);
  await expect(page.locator("#status")).toHaveText(/^Switched to /);
  await page.locator("#scan-btn").click();
  await expect(page.locator("#status")).toHaveText(/^Scan complete/, { timeout: 60_000 });
  await expect(page.locator(`.cell[data-path="${path.join(home, "Videos")}"]`)).toBeVisible();
  await page.mouse.move(0, 0);
  await page.waitForTimeout(1000); // let the cells settle
  await page.screenshot({ path: path.join(here, "treemap.png") });
  await page.locator("#views button[data-view='files']").click();
  await page.waitForTimeout(500);
  await page.screenshot({ path: path.join(here, "files.png") });
} finally {
  await browser.close();
  await serve.stop();
  await rm(work, { recursive: true, force: true });
}
