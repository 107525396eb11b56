// Page benchmark: the treemap's render in Debian's Chromium against the real browser host.
// For a directory of 5 000 children and for a nested expansion of about 2 000 cells it
// reports, in milliseconds:
//   - the first render, which creates every cell;
//   - a render while a scan streams growth (sizes change, cells are reused and move), at the
//     page's own cadence during a scan (one render per 800 ms);
//   - the longest frame while the cells then glide to their places (0.35 s transitions);
//   - the layout alone (treemap.js), to tell geometry from drawing.
// Render times are script (the canvas's drawing commands included), style and layout, forced
// synchronously; rasterising and compositing are not (they show in the frame times).
//
//   npm run bench:page            (needs build/vastmere)
//   VASTMERE_BIN=… VASTMERE_CHROMIUM=… BENCH_ROUNDS=… node bench/page/treemap-render.bench.js
//   BENCH_TRACE=trace.json …      also writes a Chromium trace; each timed step is marked in it
//                                 (user timing "first", "stream", "glide"), to see where time goes
/* global console, process, document, performance, requestAnimationFrame, setTimeout */
import { chromium } from "@playwright/test";
import { startServe } from "../../tests/e2e/serve.js";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 15);
const TRACE = process.env.BENCH_TRACE;

const serve = await startServe();
const browser = await chromium.launch({
  executablePath: process.env.VASTMERE_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  /** @type {string[]} */
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(serve.url);
  await page.waitForSelector("#splash", { state: "detached" });
  if (TRACE) {
    await browser.startTracing(page, {
      path: TRACE,
      categories: ["devtools.timeline", "blink.user_timing", "disabled-by-default-devtools.timeline"],
    });
  }

  const results = await page.evaluate(async (rounds) => {
    const main = await import("/main.js");
    const { state } = await import("/state.js");
    const store = await import("/store.js");
    const { layoutView } = await import("/treemap.js");

    // A deterministic generator, so that runs compare.
    let seed = 12345;
    const rand = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const sep = state.style.separator;
    const base = state.style.name === "windows" ? "B:\\" : "/";
    const join = (/** @type {string} */ a, /** @type {string} */ b) =>
      a.endsWith(sep) ? a + b : a + sep + b;

    /**
     * @param {string} path
     * @param {number} size
     * @param {boolean} file
     */
    const put = (path, size, file) =>
      store.applyEvent(state, { path, size, al: size, done: true, file }, false);
    const nodeAt = (/** @type {string} */ p) => /** @type {any} */ (state.store.get(state.style.key(p)));

    const pane = /** @type {HTMLElement} */ (document.getElementById("map"));
    const wait = (/** @type {number} */ ms) => new Promise((r) => setTimeout(r, ms));
    const median = (/** @type {number[]} */ xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return s[Math.floor(s.length / 2)];
    };

    /**
     * @param {string} name
     * @param {() => void} fn
     */
    const timed = (name, fn) => {
      const t0 = performance.now();
      fn();
      pane.getBoundingClientRect();
      const t1 = performance.now();
      performance.measure(name, { start: t0, end: t1 });
      return t1 - t0;
    };

    /** The longest gap between frames over a span of time. */
    const longestFrame = (/** @type {number} */ span) =>
      new Promise((resolve) => {
        const start = performance.now();
        let last = start;
        let worst = 0;
        const tick = (/** @type {number} */ now) => {
          worst = Math.max(worst, now - last);
          last = now;
          if (now - start < span) requestAnimationFrame(tick);
          else {
            performance.measure("glide", { start, end: now });
            resolve(worst);
          }
        };
        requestAnimationFrame(tick);
      });

    /** @param {string} root */
    const layoutOnly = (root) => {
      const opts = { expanded: state.expanded, orderState: new Map(), stackDepth: 0 };
      /** @type {number[]} */
      const t = [];
      for (let i = 0; i < 30; i++) {
        const t0 = performance.now();
        layoutView(nodeAt(root), pane.clientWidth, pane.clientHeight, opts);
        t.push(performance.now() - t0);
      }
      return median(t);
    };

    /**
     * @param {string} root
     * @param {string[]} paths items that grow while "scanning"
     */
    const measure = async (root, paths) => {
      state.ROOTS = [root];
      /** @type {number[]} */
      const first = [];
      for (let i = 0; i < 9; i++) {
        // From another directory, so that every cell is created anew.
        state.curPath = base;
        state.stack = [];
        main.goUp();
        await wait(500);
        first.push(timed("first", () => main.navigate(root, false)));
        await wait(600);
      }
      const cells = layoutView(nodeAt(root), pane.clientWidth, pane.clientHeight, {
        expanded: state.expanded,
        orderState: new Map(),
        stackDepth: 0,
      }).length;
      /** @type {number[]} */
      const streaming = [];
      /** @type {number[]} */
      const frames = [];
      for (let i = 0; i < rounds; i++) {
        for (let j = 0; j < 300; j++) {
          const n = nodeAt(paths[Math.floor(rand() * paths.length)]);
          const grow = Math.round(n.s * rand() * 0.08);
          n.s += grow;
          // Ancestors grow with it, as the scan reports them.
          for (let p = state.style.parentOf(n.p); p !== ""; p = state.style.parentOf(p)) {
            const a = nodeAt(p);
            if (!a) break;
            a.s += grow;
          }
        }
        streaming.push(timed("stream", () => main.render()));
        frames.push(/** @type {number} */ (await longestFrame(400)));
        await wait(400);
      }
      return {
        cells,
        first: median(first),
        streaming: median(streaming),
        frame: median(frames),
        layout: layoutOnly(root),
      };
    };

    // ---- a directory of 5 000 children ----
    const flat = join(base, "bench-flat");
    /** @type {string[]} */
    const kids = [];
    let total = 0;
    for (let i = 0; i < 5000; i++) {
      // Heavy-tailed sizes, as in real directories: a few large, many small.
      const size = Math.round(4e10 / (i + 1) ** 1.15 + rand() * 1e6);
      const p = join(flat, "item-" + String(i).padStart(4, "0") + (i % 3 ? ".bin" : ""));
      put(p, size, i % 3 !== 0);
      kids.push(p);
      total += size;
    }
    put(flat, total, false);
    state.expanded.clear();
    const flatResult = await measure(flat, kids);

    // ---- a nested expansion of about 2 000 cells ----
    const deep = join(base, "bench-deep");
    /** @type {string[]} */
    const parts = [];
    let deepTotal = 0;
    for (let a = 0; a < 14; a++) {
      const pa = join(deep, "area-" + a);
      let sa = 0;
      for (let b = 0; b < 10; b++) {
        const pb = join(pa, "group-" + b);
        let sb = 0;
        for (let c = 0; c < 14; c++) {
          const size = Math.round(
            (2e9 / (a + 1) ** 0.5) * (1 / (b + 1) ** 0.5) * (1 + rand()) * (1 / (c + 1) ** 0.4),
          );
          const p = join(pb, "part-" + c + ".dat");
          put(p, size, true);
          parts.push(p);
          sb += size;
        }
        put(pb, sb, false);
        state.expanded.add(pb);
        sa += sb;
      }
      put(pa, sa, false);
      state.expanded.add(pa);
      deepTotal += sa;
    }
    put(deep, deepTotal, false);
    const deepResult = await measure(deep, parts);

    return { flat: flatResult, deep: deepResult };
  }, ROUNDS);

  if (errors.length) throw new Error("page errors: " + errors.join("; "));
  const f = (/** @type {number} */ v) => v.toFixed(1).padStart(7) + " ms";
  console.log(`treemap render in Chromium, 1920 × 1080 window (medians; ${ROUNDS} streaming rounds)`);
  for (const [name, r] of [
    ["a directory of 5 000 children", results.flat],
    ["a nested expansion", results.deep],
  ]) {
    const x = /** @type {typeof results.flat} */ (r);
    console.log(`${name}: ${x.cells} cells drawn`);
    console.log(`  first render, every cell created      ${f(x.first)}`);
    console.log(`  render while a scan streams growth    ${f(x.streaming)}`);
    console.log(`  longest frame while the cells glide   ${f(x.frame)}`);
    console.log(`  layout alone                          ${f(x.layout)}`);
  }
} finally {
  if (TRACE) await browser.stopTracing();
  await browser.close();
  await serve.stop();
}
