// The comparison of the current scan with the previous one: the directories that grew and
// the ones that are new, with a CSV export.

import { exportCsv } from "./csv-export.js";
import { feed } from "./feed.js";
import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { DIFF_MAX_ROWS, diffCsv, diffLists, parseBaseline, sameScope } from "./listdata.js";
import { formatDateTime } from "./page-locale.js";
import { button, emptyState, headRow, nameCell, redrawKeepingScroll, rowOf } from "./rows.js";
import { el, inScope, make, markDirty, scopeRootsNow, state, style } from "./state.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./listdata.js").Baseline} Baseline */

/**
 * @typedef {object} HistoryViewDeps
 * @property {() => void} render draws the active view now
 * @property {(event: MouseEvent, path: string, isFile: boolean) => void} openContextMenu
 * @property {(path: string) => void} showDirectory in the list view
 */

/**
 * @param {HistoryViewDeps} deps
 */
export function createHistoryView(deps) {
  /** @type {Baseline | null} */
  let baseline = null;
  let baselineLoaded = false;
  /** The file the loaded baseline came from. @type {"prev" | "current"} */
  let baselineFile = "prev";
  /** Bumped on every reset, so that a read that was on its way when it happened is dropped. */
  let baselineGen = 0;
  let baselineLoading = false;
  /**
   * A scan started since the cache was last written: until this scan's cache is written, the
   * previous scan is the newest cache, not the one before it.
   */
  let cacheBehind = false;
  /** @type {StoreNode[]} */
  let diffRows = [];

  function resetBaseline() {
    baseline = null;
    baselineLoaded = false;
    baselineLoading = false;
    baselineGen++;
  }

  /** Reads the previous scan's cache once; the view is drawn again when it arrives. */
  function loadBaseline() {
    if (baselineLoading) return;
    baselineLoading = true;
    const gen = baselineGen;
    const which = cacheBehind ? "current" : "prev";
    feed.readScanCache(which, (text) => {
      if (gen !== baselineGen) return;
      baselineLoading = false;
      baselineLoaded = true;
      baselineFile = which;
      baseline = parseBaseline(style, text);
      if (state.view === "diff") deps.render();
    });
  }

  function currentDiff() {
    if (!baseline || !baseline.m.size || !sameScope(style, baseline.root, scopeRootsNow())) return null;
    return diffLists(style, state.store.values(), baseline, inScope);
  }

  function render() {
    if (baselineLoaded && baselineFile !== (cacheBehind ? "current" : "prev")) resetBaseline();
    const meta = el("diff-meta");
    const body = el("diff-body");
    const exportBtn = /** @type {HTMLButtonElement} */ (el("diff-export"));
    if (!baselineLoaded) {
      loadBaseline();
      exportBtn.disabled = true;
      return;
    }
    diffRows = [];
    if (!baseline || !baseline.m.size) {
      exportBtn.disabled = true;
      meta.textContent = dlText("暂无历史数据——连续完成两次扫描后，这里显示「上次 vs 本次」的目录级增减");
      body.replaceChildren(
        emptyState("", dlText("完成两次扫描后可查看：哪些目录在增长、哪些是新出现的大头")),
      );
      return;
    }
    const diff = currentDiff();
    if (!diff) {
      exportBtn.disabled = true;
      meta.textContent =
        dlText("上次扫描是其他范围（") + baseline.root + dlText("）——重新扫描当前范围后即可对比");
      body.replaceChildren(
        emptyState("", dlText("历史对比按范围分开：切回上次扫描的范围，或重新扫描当前范围")),
      );
      return;
    }
    const grown = diff.grown.slice(0, DIFF_MAX_ROWS);
    const added = diff.added.slice(0, DIFF_MAX_ROWS);
    exportBtn.disabled = !grown.length && !added.length;
    const when = baseline.at ? formatDateTime(baseline.at) : "—";
    meta.textContent =
      dlText("上次：") +
      when +
      " · " +
      grown.length +
      dlText(" 个增长目录 / ") +
      added.length +
      dlText(" 个新增大目录（≥1MB）");

    /** @type {HTMLElement[]} */
    const out = [];
    if (grown.length) {
      const head = headRow("dv-head dv-grown", [
        ["", dlText("目录")],
        ["c-num", dlText("上次")],
        ["c-num", dlText("本次")],
        ["c-num", dlText("增量")],
      ]);
      out.push(make("div", "dv-title", dlText("📈 增长最大（本次 - 上次）")), head);
      for (const g of grown) {
        const row = diffRow(g.node, "dv-grown");
        row.append(
          make("span", "c-num mono", fmt(g.before)),
          make("span", "c-num mono", fmt(g.node.s)),
          make("span", "c-num mono up", "+" + fmt(g.delta)),
        );
        out.push(row);
      }
    }
    if (added.length) {
      const head = headRow("dv-head dv-added", [["", dlText("目录")], ["c-num", dlText("大小")], [""]]);
      out.push(make("div", "dv-title", dlText("🆕 新出现的大目录")), head);
      for (const d of added) {
        const row = diffRow(d, "dv-added");
        row.append(make("span", "c-num mono", fmt(d.s)), make("span", "c-mark", dlText("新增")));
        out.push(row);
      }
    }
    if (!out.length) {
      out.push(emptyState("", dlText("与上次相比没有明显增长（≥1MB 粒度）——盘面很稳定 👍")));
    }
    redrawKeepingScroll(body, true, () => body.replaceChildren(...out));
  }

  /**
   * A directory row of the comparison, which leads to that directory.
   * @param {StoreNode} node
   * @param {string} grid
   */
  function diffRow(node, grid) {
    const row = make("div", "dv-row " + grid);
    row.dataset.i = String(diffRows.length);
    diffRows.push(node);
    row.append(nameCell(node, node.p));
    return row;
  }

  function exportDiff() {
    const diff = currentDiff();
    if (diff) exportCsv("vastmere-diff.csv", diffCsv(diff.grown, diff.added));
  }

  function wire() {
    const meta = make("span", "view-meta");
    meta.id = "diff-meta";
    const exportBtn = button("export", dlText("📤 导出 CSV"));
    exportBtn.id = "diff-export";
    exportBtn.title = dlText("导出对比结果为 CSV");
    exportBtn.disabled = true;
    exportBtn.addEventListener("click", exportDiff);
    const bar = make("div", "view-bar");
    bar.append(meta, exportBtn);
    const body = make("div", "view-body");
    body.id = "diff-body";
    el("diff").replaceChildren(bar, body);
    body.addEventListener("click", (ev) => {
      const hit = rowOf(ev, diffRows);
      if (hit) deps.showDirectory(hit.node.p);
    });
    body.addEventListener("contextmenu", (ev) => {
      const hit = rowOf(ev, diffRows);
      if (!hit) return;
      ev.preventDefault();
      deps.openContextMenu(ev, hit.node.p, false);
    });
    feed.on("scan-started", () => {
      cacheBehind = true;
      resetBaseline();
    });
  }

  function clear() {
    diffRows = [];
    document.getElementById("diff-body")?.replaceChildren();
    document.getElementById("diff-meta")?.replaceChildren();
  }

  /** The scan cache was written: the one before it is now the baseline. */
  function cacheWritten() {
    cacheBehind = false;
    resetBaseline();
    if (state.view === "diff") markDirty();
  }

  return { render, wire, clear, resetBaseline, cacheWritten };
}
