// The big-file ranking with its name search and CSV export. Its threshold is the one the data
// actually holds: files below the scanner's own threshold are never itemised.

import { copyPath } from "./clipboard.js";
import { exportCsv } from "./csv-export.js";
import { feed } from "./feed.js";
import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { FILES_MAX_ROWS, filesCsv, filesPool, rankMin, thresholdLabel } from "./listdata.js";
import {
  button,
  emptyState,
  fillLine,
  headRow,
  menuFromKeyboard,
  nameCell,
  paintSelection,
  redrawKeepingFocus,
  redrawKeepingScroll,
  rowElement,
  rowOf,
  setTabStops,
  trashThroughMenu,
  wireRowKeys,
} from "./rows.js";
import { BIG_FILE_MIN, alOf, el, inScope, keyOf, make, parentPathOf, state } from "./state.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */

/**
 * @typedef {object} FilesViewDeps
 * @property {() => void} render draws the active view now
 * @property {(event: MouseEvent, path: string, isFile: boolean) => void} openContextMenu
 * @property {(path: string) => void} showDirectory in the list view
 * @property {(path: string) => void} showFile its directory in the list view, the file selected
 */

/** Quiet time after the last keystroke before a search runs. */
const SEARCH_DEBOUNCE_MS = 150;

/**
 * @param {FilesViewDeps} deps
 */
export function createFilesView(deps) {
  let fileSearch = "";
  /** @type {ReturnType<typeof setTimeout> | null} */
  let searchTimer = null;
  /** @type {StoreNode[]} */
  let fileRows = [];
  let filesDrawnKey = "";
  /** The key of the selected row's path. @type {string | null} */
  let selected = null;
  /** The smallest file ranked, and its label. */
  const min = rankMin(BIG_FILE_MIN);
  const minLabel = thresholdLabel(min);

  const searchField = () => /** @type {HTMLInputElement} */ (el("file-search"));

  function currentPool() {
    return filesPool(state.fileIndex.values(), state.store.values(), inScope, fileSearch, {
      basis: state.sizeBasis,
      min,
    });
  }

  function render() {
    const pool = currentPool();
    const body = el("files-body");
    const live = state.scanning ? dlText(" · 实时更新中") : "";
    el("files-count").textContent =
      (fileSearch
        ? dlText("匹配 ") + pool.length + dlText(" 项")
        : dlText("共 ") + pool.length + dlText(" 个 ") + minLabel + dlText(" 大文件")) + live;
    /** @type {HTMLButtonElement} */ (el("files-export")).disabled = !pool.length;

    const drawnKey = keyOf(state.ROOTS.join(",")) + "|" + fileSearch + "|" + state.sizeBasis;
    redrawKeepingScroll(body, drawnKey === filesDrawnKey, () => redrawKeepingFocus(body, draw));
    filesDrawnKey = drawnKey;

    function draw() {
      if (!pool.length) {
        fileRows = [];
        const text = fileSearch
          ? dlText("没有匹配「") +
            fileSearch +
            dlText("」的文件或目录（搜索范围：已入索引的大文件与全部目录）")
          : state.scanning
            ? dlText("扫描中，发现大文件后自动上榜")
            : dlText("本次扫描未发现 ") + minLabel + dlText(" 的大文件");
        body.replaceChildren(emptyState("📦", text));
        return;
      }
      const headLine = make("div", "view-head");
      fillLine(
        headLine,
        fileSearch
          ? [
              dlText("搜索「") + fileSearch + dlText("」命中 "),
              { b: String(pool.length) },
              dlText(" 项（大文件 + 目录名匹配）"),
            ]
          : [dlText("共 "), { b: String(pool.length) }, dlText(" 个 ") + minLabel + dlText(" 的大文件")],
      );
      const head = headRow("fv-head fv-grid", [
        ["c-rank", "#"],
        ["", dlText("名称")],
        ["c-num", dlText("大小")],
        ["c-num", dlText("占用")],
        ["", dlText("所在位置")],
        [""],
      ]);
      fileRows = pool.slice(0, FILES_MAX_ROWS);
      let at = -1;
      /** @type {HTMLElement[]} */
      const rows = fileRows.map((n, i) => {
        const row = make("div", "fv-row fv-grid");
        if (keyOf(n.p) === selected) at = i;
        row.dataset.i = String(i);
        const rank = make("span", "c-rank mono" + (i < 3 ? " top top" + (i + 1) : ""), String(i + 1));
        const where = make("span", "c-where mono", parentPathOf(n.p));
        where.title = parentPathOf(n.p);
        const acts = make("span", "c-acts");
        const locate = button("small", dlText("📂 定位"));
        locate.addEventListener("click", () => feed.open(n.p, true));
        const copy = button("small", dlText("📋 复制"));
        copy.addEventListener("click", () => copyPath(n.p, copy));
        acts.append(locate, copy);
        row.append(
          rank,
          nameCell(n),
          make("span", "c-num mono", fmt(n.s)),
          make("span", "c-num mono", fmt(alOf(n))),
          where,
          acts,
        );
        return row;
      });
      setTabStops(rows, at);
      const out = [headLine, head, ...rows];
      if (pool.length > FILES_MAX_ROWS) {
        out.push(
          make(
            "div",
            "view-note",
            dlText("（仅显示前 ") +
              FILES_MAX_ROWS +
              dlText(" 个，其余 ") +
              (pool.length - FILES_MAX_ROWS) +
              dlText(" 个已省略，导出 CSV 含全部结果）"),
          ),
        );
      }
      body.replaceChildren(...out);
    }
  }

  /**
   * Makes text the ranking's search, in the field too.
   * @param {string} text
   */
  function setSearch(text) {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = null;
    fileSearch = text;
    searchField().value = text;
  }

  function onSearchInput() {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      const text = searchField().value.trim();
      if (text === fileSearch) return;
      fileSearch = text;
      // Only the results are redrawn; the field keeps its focus.
      if (state.view === "files") deps.render();
    }, SEARCH_DEBOUNCE_MS);
  }

  function wire() {
    const pane = el("files");
    const field = /** @type {HTMLInputElement} */ (make("input"));
    field.id = "file-search";
    field.type = "search";
    field.placeholder = dlText("搜索名称，支持 * ? 通配（含目录名）");
    field.spellcheck = false;
    field.autocomplete = "off";
    field.setAttribute("aria-label", dlText("搜索名称，支持 * ? 通配（含目录名）"));
    field.addEventListener("input", onSearchInput);
    const count = make("span", "view-meta");
    count.id = "files-count";
    const exportBtn = button("export", dlText("📤 导出 CSV"));
    exportBtn.id = "files-export";
    exportBtn.addEventListener("click", () => exportCsv("vastmere-files.csv", filesCsv(currentPool())));
    const bar = make("div", "view-bar");
    bar.append(field, count, exportBtn);
    const body = make("div", "view-body");
    body.id = "files-body";
    pane.replaceChildren(bar, body);

    /** @param {StoreNode} node */
    const open = (node) => (node.f ? deps.showFile(node.p) : deps.showDirectory(node.p));
    body.addEventListener("click", (ev) => {
      const hit = rowOf(ev, fileRows);
      if (!hit || hit.onButton) return;
      selected = keyOf(hit.node.p);
      paintSelection(body, Number(hit.row.dataset.i), false);
    });
    body.addEventListener("dblclick", (ev) => {
      const hit = rowOf(ev, fileRows);
      if (hit && !hit.onButton) open(hit.node);
    });
    const keys = wireRowKeys(body, {
      select: (i) => {
        const node = fileRows[i];
        if (node) selected = keyOf(node.p);
      },
      activate: (i) => {
        const node = fileRows[i];
        if (node) open(node);
      },
      trash: (i) => {
        const node = fileRows[i];
        const row = rowElement(body, i);
        if (node && row) trashThroughMenu(deps.openContextMenu, row, node.p, node.f);
      },
      menu: (i, row) => {
        const node = fileRows[i];
        if (node) menuFromKeyboard(deps.openContextMenu, row, node.p, node.f);
      },
    });
    body.addEventListener("contextmenu", (ev) => {
      const hit = rowOf(ev, fileRows);
      if (!hit) return;
      ev.preventDefault();
      if (keys.menuEcho()) return;
      selected = keyOf(hit.node.p);
      paintSelection(body, Number(hit.row.dataset.i), false);
      deps.openContextMenu(ev, hit.node.p, hit.node.f);
    });
  }

  function clear() {
    fileRows = [];
    selected = null;
    filesDrawnKey = "";
    document.getElementById("files-body")?.replaceChildren();
    document.getElementById("files-count")?.replaceChildren();
  }

  return { render, wire, clear, setSearch };
}
