// The Windows program under Wine beside the Linux one, on one tree made here:
//   node tests/smoke/windows_program.mjs LINUX_PROGRAM WINDOWS_PROGRAM.exe
// run through scripts/wine_test.sh --command, which sets up the prefix and names Wine's loader
// in WINE. Checks that `vastmere.exe scan` gives the Linux build's figures (logical sizes; the
// directories' own sizes aside, which Linux counts and Windows reports as 0) and that
// `vastmere.exe serve --no-open` answers the bridge: list_volumes with Wine's drives in the
// specified member order, and a scan streamed as events. Last, the page it serves is used in
// Chromium as a person would: the drive picked, the folder typed, the scan run, and a file
// written into the tree followed by the live watch.
import { chromium } from "@playwright/test";
import { spawn, spawnSync } from "node:child_process";
import { linkSync, lstatSync, mkdirSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

const [linuxProgram, windowsProgram] = process.argv.slice(2);
const wine = process.env.WINE;
if (!linuxProgram || !windowsProgram || !wine) {
  console.error("usage: WINE=… node windows_program.mjs LINUX_PROGRAM WINDOWS_PROGRAM.exe");
  process.exit(2);
}

let failures = 0;
/** @param {boolean} ok @param {string} what */
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures += 1;
}

/** Wine maps the Linux root to Z:. @param {string} p */
const windowsPath = (p) => "Z:" + p.replaceAll("/", "\\");

// A tree with what tells the two apart when something is wrong: nesting, an empty folder,
// names outside ASCII, spaces and percent signs, an empty file, a sparse file, and a hard
// link large enough (1 MiB) that Windows, too, counts its bytes once: 309 files in all.
const work = mkdtempSync(path.join(os.tmpdir(), "vastmere-wine-tree-"));
const root = path.join(work, "tree");
function makeTree() {
  const file = (rel, bytes) => {
    mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    writeFileSync(path.join(root, rel), Buffer.alloc(bytes, 0x61));
  };
  file("a/one.bin", 1000);
  file("a/b/two.bin", 65537);
  file("a/b/c/d/deep.txt", 3);
  file("数据/报告 2026.txt", 4096);
  file("100% done/empty", 0);
  file(".hidden/dot file", 12345);
  file("big/original.bin", 1 << 20);
  linkSync(path.join(root, "big/original.bin"), path.join(root, "big/second link.bin"));
  mkdirSync(path.join(root, "empty folder"));
  writeFileSync(path.join(root, "sparse.img"), "");
  truncateSync(path.join(root, "sparse.img"), 50 * 1000 * 1000);
  for (let i = 0; i < 300; i++) file(`many/f${i}.dat`, i * 7);
}

/** Records of `vastmere scan --json`, keyed by their path below the root in "/" form. */
function scanRecords(command, args, rootPath, separator, env = {}) {
  const run = spawnSync(command, [...args, "scan", rootPath, "--json"], {
    encoding: "utf8",
    maxBuffer: 64 << 20,
    env: { ...process.env, ...env },
  });
  if (run.status !== 0) throw new Error(`${command} ${args.join(" ")} scan: ${run.status}\n${run.stderr}`);
  const records = new Map();
  for (const line of run.stdout.split(/\r?\n/)) {
    if (!line.startsWith("{")) continue;
    const record = JSON.parse(line);
    let rel = record.path.slice(rootPath.length).split(separator).join("/");
    if (rel === "") rel = ".";
    else if (rel.startsWith("/")) rel = rel.slice(1);
    records.set(rel, record);
  }
  return records;
}

/** The counts that `vastmere scan` prints after its totals. */
function scanCounts(command, args, rootPath, env = {}) {
  const run = spawnSync(command, [...args, "scan", rootPath], {
    encoding: "utf8",
    env: { ...process.env, ...env },
  });
  const count = (name) => Number(new RegExp(`^${name} +(\\d+)`, "m").exec(run.stdout)?.[1]);
  return { files: count("files"), directories: count("directories") };
}

/** Sum of the directories' own sizes at and below `rel`, as Linux counts them. */
function directoryOwnSizes(rel) {
  let sum = 0;
  const visit = (p) => {
    const stat = lstatSync(p);
    if (!stat.isDirectory()) return;
    sum += stat.size;
    for (const name of spawnSync("ls", ["-A", p], { encoding: "utf8" }).stdout.split("\n")) {
      if (name) visit(path.join(p, name));
    }
  };
  visit(path.join(root, rel));
  return sum;
}

function compareScans() {
  const dataHome = path.join(work, "linux-data");
  const linux = scanRecords(linuxProgram, [], root, "/", { XDG_DATA_HOME: dataHome });
  const windows = scanRecords(wine, [windowsProgram], windowsPath(root), "\\");
  const linuxCounts = scanCounts(linuxProgram, [], root, { XDG_DATA_HOME: dataHome });
  const windowsCounts = scanCounts(wine, [windowsProgram], windowsPath(root));
  check(
    JSON.stringify(windowsCounts) === JSON.stringify(linuxCounts) && linuxCounts.files === 309,
    `the same counts: linux ${JSON.stringify(linuxCounts)} windows ${JSON.stringify(windowsCounts)}`,
  );
  const names = (m, file) =>
    [...m]
      .filter(([, r]) => r.file === file)
      .map(([k]) => k)
      .sort();
  check(
    JSON.stringify(names(windows, true)) === JSON.stringify(names(linux, true)),
    `the same ${names(linux, true).length} large files listed`,
  );
  check(
    JSON.stringify(names(windows, false)) === JSON.stringify(names(linux, false)),
    `the same ${names(linux, false).length} directories listed`,
  );
  const differing = [];
  for (const [rel, l] of linux) {
    const w = windows.get(rel);
    if (!w) continue;
    const expected = l.file ? l.size : l.size - directoryOwnSizes(rel);
    if (w.size !== expected || !!w.dup !== !!l.dup) {
      differing.push(`${rel}: linux ${l.size} (${expected} without folders) windows ${w.size}`);
    }
  }
  check(
    differing.length === 0,
    "every record's size the same" + (differing.length ? `\n  ${differing.join("\n  ")}` : ""),
  );
  const total = windows.get(".")?.size;
  check(total === linux.get(".").size - directoryOwnSizes("."), `root total ${total} bytes`);
  return total;
}

/** Starts `vastmere.exe serve --no-open` and waits for its address. */
async function startServe() {
  const child = spawn(wine, [windowsProgram, "serve", "--no-open", "--port", "0"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address after 120 s\n${stderr}`)), 120000);
    createInterface({ input: child.stdout }).once("line", (l) => {
      clearTimeout(timer);
      resolve(l.trim());
    });
    child.once("exit", (code) => reject(new Error(`serve ended (${code})\n${stderr}`)));
  });
  const url = new URL(line);
  return { child, url: line, origin: url.origin, secret: new URLSearchParams(url.hash.slice(1)).get("k") };
}

async function checkBridge(expectedTotal) {
  const { child, url, origin, secret } = await startServe();
  try {
    const invoke = async (cmd, args) => {
      const res = await fetch(origin + "/bridge/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Vastmere-Bridge": secret },
        body: JSON.stringify({ cmd, args }),
      });
      return { status: res.status, text: await res.text() };
    };

    const volumes = await invoke("list_volumes", {});
    const list = JSON.parse(volumes.text).ok ?? [];
    const order = ["mount", "label", "fs", "free_bytes", "total_bytes"];
    check(
      list.length > 0 && list.every((v) => JSON.stringify(Object.keys(v)) === JSON.stringify(order)),
      `list_volumes members in order ${order.join(", ")}: ${volumes.text.slice(0, 300)}`,
    );
    const mounts = list.map((v) => v.mount);
    check(
      mounts.includes("C:\\") && mounts.includes("Z:\\") && [...mounts].sort().join() === mounts.join(),
      `Wine's drives in drive-letter order: ${mounts.join(" ")}`,
    );
    check((await invoke("list_volumes", {}).then((r) => r.status)) === 200, "a second call answers");
    const refused = await fetch(origin + "/bridge/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Vastmere-Bridge": "0".repeat(64) },
      body: JSON.stringify({ cmd: "list_volumes", args: {} }),
    });
    check(refused.status === 403 || refused.status === 401, `a wrong secret is refused (${refused.status})`);

    // The events, read as the page's EventSource reads them.
    const events = [];
    const stream = await fetch(`${origin}/bridge/events?k=${secret}`);
    const finished = (async () => {
      const decoder = new TextDecoder();
      let buffer = "";
      for await (const chunk of stream.body) {
        buffer += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const name = /^event: (.*)$/m.exec(block)?.[1];
          const data = /^data: (.*)$/m.exec(block)?.[1];
          if (name) events.push({ name, data: data ? JSON.parse(data) : null });
          if (name === "scan-finished") return;
        }
      }
    })();
    const started = await invoke("scan_start", { roots: [windowsPath(root)], full: true });
    check(
      started.status === 200 && JSON.parse(started.text).ok === null,
      `scan_start answers ${started.text}`,
    );
    await Promise.race([
      finished,
      new Promise((_, reject) => setTimeout(() => reject(new Error("no scan-finished in 120 s")), 120000)),
    ]);
    const names = events.map((e) => e.name);
    check(
      names.includes("scan-started") && names.at(-1) === "scan-finished",
      `events ${[...new Set(names)].join(", ")}`,
    );
    const records = events.filter((e) => e.name === "scan-batch").flatMap((e) => e.data.records ?? e.data);
    const rootRecord = records.find((r) => r.path === windowsPath(root) && r.done);
    check(
      rootRecord?.size === expectedTotal,
      `the streamed root total ${rootRecord?.size} is the command line's`,
    );
    console.log(`     closing message: ${JSON.stringify(events.at(-1).data)}`);
    await checkPage(url);
  } finally {
    child.kill("SIGTERM");
  }
}

/** The served page in Chromium, against the Windows program. @param {string} url */
async function checkPage(url) {
  const browser = await chromium.launch({
    executablePath: process.env.VASTMERE_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu"],
  });
  try {
    const page = await browser.newPage({ locale: "zh-CN", viewport: { width: 1400, height: 900 } });
    await page.goto(url);
    await page.locator("#splash").waitFor({ state: "detached", timeout: 30000 });
    const drives = await page.locator("#root-drives option").evaluateAll((os) => os.map((o) => o.value));
    check(drives.includes("C:\\") && drives.includes("Z:\\"), `the drive list offers ${drives.join(" ")}`);
    await page.locator("#root-drives").selectOption("Z:\\");
    const field = page.locator("#root-input");
    await field.fill(root.slice(1).replaceAll("/", "\\"));
    await field.press("Enter");
    await page.locator("#scan-btn").click();
    const status = page.locator("#status");
    await status.filter({ hasText: /^扫描完成/ }).waitFor({ timeout: 60000 });
    const summary = page.locator("#summary");
    await summary.filter({ hasText: "实时监视中" }).waitFor({ timeout: 30000 });
    const before = await summary.textContent();
    check(/根目录总计 49\.\d+ MB/.test(before ?? ""), `the page's summary: ${before}`);

    // A file written on the Linux side reaches the page through the Windows watcher. Into the
    // root: Wine passes on what a Linux program changes only in the folders it holds open.
    writeFileSync(path.join(root, "written later.bin"), Buffer.alloc(20 << 20, 1));
    await summary.filter({ hasText: /根目录总计 69\.\d+ MB/ }).waitFor({ timeout: 30000 });
    check(true, `followed live: ${await summary.textContent()}`);
    const shot = path.join(os.tmpdir(), "vastmere-windows-page.png");
    await page.screenshot({ path: shot });
    console.log(`     screenshot: ${shot}`);
  } finally {
    await browser.close();
  }
}

try {
  makeTree();
  const total = compareScans();
  await checkBridge(total);
} catch (e) {
  check(false, String(e?.stack ?? e));
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log(failures ? `${failures} checks failed` : "all checks passed");
process.exit(failures ? 1 : 0);
