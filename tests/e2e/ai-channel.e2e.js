// End to end: an assistant outside the program reads the scan the user made in the page over
// the loopback channel, with the token the page shows, and starts a scan that the page
// follows. The figures it reads are the disk's.
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { treeTotals } from "./measure.js";
import { channelInfo, chooseDirectory, makeDataHome, scanToEnd, startServe } from "./serve.js";

const MiB = 1024 * 1024;

test("an assistant reads the page's scan over the channel and starts a new one", async ({ page }) => {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-ai-channel-"));
  const home = await makeDataHome();
  const serve = await startServe(home);
  try {
    await mkdir(path.join(root, "videos", "2024"), { recursive: true });
    await writeFile(path.join(root, "videos", "2024", "trip.mp4"), Buffer.alloc(24 * MiB, 3));
    await writeFile(path.join(root, "videos", "notes.txt"), "seen\n");
    await mkdir(path.join(root, "docs"));
    await writeFile(path.join(root, "docs", "report.pdf"), Buffer.alloc(12 * MiB, 5));

    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await chooseDirectory(page, root);
    await scanToEnd(page);

    // What the page knows of the channel is what the assistant is told to use.
    const info = await channelInfo(page);
    expect(info.enabled).toBe(true);
    expect(info.token).toMatch(/^[0-9a-f]{32}$/);
    const stored = JSON.parse(await readFile(path.join(home, "com.vastmere.app", "ai-channel.json"), "utf8"));
    expect(stored).toEqual({ token: info.token, v: 1 });
    const channel = `http://127.0.0.1:${info.port}`;
    const ask = (/** @type {string} */ target, /** @type {RequestInit} */ init = {}) =>
      fetch(channel + target, { ...init, headers: { "X-Vastmere-Token": info.token } });

    expect((await fetch(channel + "/api/status")).status).toBe(403);
    const status = await (await ask("/api/status?path=" + encodeURIComponent(root))).json();
    expect(status).toMatchObject({ ready: true, source: "detail", scanState: "completed", scanning: false });

    // The tree's totals are the disk's; the flat list runs by size, files by their full path.
    const truth = await treeTotals(root);
    const tree = await (await ask(`/api/tree?path=${root}&depth=2&min=1MB`)).json();
    expect(tree.total).toBe(truth.s);
    expect(tree.rootAl).toBe(truth.al);
    expect(tree.children.map((/** @type {{ name: string }} */ c) => c.name)).toEqual(["videos", "docs"]);
    const flat = await (await ask(`/api/tree?path=${root}&flat=1&min=1MB`)).text();
    expect(flat.split("\n").slice(1, 5)).toEqual([
      `24.0MB  D  ${root}/videos`,
      `24.0MB  D  ${root}/videos/2024`,
      `24.0MB  F  ${root}/videos/2024/trip.mp4`,
      `12.0MB  D  ${root}/docs`,
    ]);

    // The page hands over its snapshot of the scan: its own figures, the condensed tree.
    await expect.poll(async () => (await ask("/api/scan")).status).toBe(200);
    const snapshot = await (await ask("/api/scan")).json();
    expect(snapshot).toMatchObject({
      app: "vastmere",
      root,
      scanId: status.scanId,
      rootSize: truth.s,
      rootAlloc: truth.al,
      deniedCount: 0,
    });
    expect(Object.keys(snapshot)).toEqual([
      "app",
      "root",
      "scanId",
      "scannedAtMs",
      "volUsed",
      "volTotal",
      "gap",
      "rootSize",
      "rootAlloc",
      "deniedCount",
      "tree",
      "denied",
      "types",
      "drill",
    ]);
    expect(snapshot.tree.c.map((/** @type {{ n: string }} */ c) => c.n)).toEqual(["videos", "docs"]);
    expect(snapshot.types[0]).toMatchObject({ ext: "mp4", n: 1, s: 24 * MiB });

    // A scan the assistant starts runs in the page like the user's own.
    const started = await ask("/api/scan", {
      method: "POST",
      body: JSON.stringify({ policy: "refresh", roots: [root], full: true }),
    });
    expect(started.status).toBe(202);
    expect(await started.json()).toMatchObject({ started: true });
    await expect(page.locator("#status")).toHaveText(/^扫描完成/, { timeout: 60_000 });

    // Switched off in the page, the channel refuses everything.
    await page.evaluate(async () => {
      const { invoke } = await import("/bridge.js");
      await invoke("ai_channel_set_enabled", { enabled: false });
    });
    const refused = await ask("/api/status");
    expect(refused.status).toBe(403);
    expect(await refused.text()).toBe('{"error":"channel disabled"}');
  } finally {
    await serve.stop();
    await rm(home, { recursive: true, force: true });
    await rm(root, { recursive: true, force: true });
  }
});
