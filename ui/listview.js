// The list view of the current directory and the three scope-wide views: the big-file
// ranking with its name search, the statistics by extension and the comparison with the
// previous scan, each with its CSV export. What they show is worked out in listdata.js.
// Every name and path shown here is user-controlled text and goes in through textContent.

import { hostInfo } from "./bridge.js";
import { copyPath } from "./clipboard.js";
import { feed, setStatus } from "./feed.js";
import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import {
  DIFF_MAX_ROWS,
  FILES_MAX_ROWS,
  LIST_PAGE_SIZE,
  diffCsv,
  diffLists,
  extLabel,
  filesCsv,
  filesPool,
  nextSort,
  pageCount,
  parseBaseline,
  rowState,
  sameScope,
  searchForExt,
  share,
  sortChildren,
  typesCsv,
  typesPool,
} from "./listdata.js";
import {
  alOf,
  el,
  hooks,
  inScope,
  keyOf,
  make,
  markDirty,
  parentPathOf,
  scopeRootsNow,
  state,
  style,
} from "./state.js";
import { paletteColor } from "./treemap.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./state.js").ViewName} ViewName */
/** @typedef {import("./listdata.js").ListSort} ListSort */
/** @typedef {import("./listdata.js").Baseline} Baseline */

/**
 * @typedef {object} ListDeps
 * @property {() => void} render draws the active view now
 * @property {(path: string, isChild?: boolean) => void} navigate
 * @property {() => void} goUp
 * @property {(event: MouseEvent, path: string, isFile: boolean) => void} openContextMenu
 * @property {(view: ViewName) => void} setView
 */

/** Quiet time after the last keystroke before a search runs. */
const SEARCH_DEBOUNCE_MS = 150;

/**
 * A button of the views.
 * @param {string} cls
 * @param {string} text
 */
function button(cls, text) {
  const b = make("button", cls, text);
  b.type = "button";
  return b;
}

/**
 * The empty state of a view: a glyph and a text.
 * @param {string} glyph
 * @param {string} text
 */
function emptyState(glyph, text) {
  const box = make("div", "view-empty");
  if (glyph) box.append(make("div", "glyph", glyph));
  box.append(make("div", "", text));
  return box;
}

/**
 * A share bar with its percentage.
 * @param {number} size
 * @param {number} total
 */
function shareCell(size, total) {
  const { text, bar } = share(size, total);
  const cell = make("span", "c-share");
  const track = make("span", "bar");
  const fill = make("i");
  fill.style.width = bar + "%";
  track.append(fill);
  cell.append(track, make("span", "pct mono", text));
  return cell;
}

/**
 * An icon and a name, the path as tooltip.
 * @param {StoreNode} node
 * @param {string} [text] what to show instead of the name
 */
function nameCell(node, text) {
  const cell = make("span", "c-name");
  cell.title = node.p;
  cell.append(make("span", "ic", node.f ? "📄" : "📁"), make("span", "nm", text ?? node.n));
  return cell;
}

/** @param {number} n */
function grouped(n) {
  return n.toLocaleString();
}

/**
 * Parts of a line, numbers in bold.
 * @param {HTMLElement} target
 * @param {(string | { b: string })[]} parts
 */
function fillLine(target, parts) {
  target.replaceChildren(...parts.map((p) => (typeof p === "string" ? p : make("b", "", p.b))));
}

/**
 * Keeps a scroll position across a redraw of the same content, and starts at the top otherwise.
 * @param {HTMLElement} box
 * @param {boolean} same
 * @param {() => void} draw
 */
function redrawKeepingScroll(box, same, draw) {
  const top = box.scrollTop;
  draw();
  box.scrollTop = same ? top : 0;
}

/**
 * @param {ListDeps} deps
 */
export function createListViews(deps) {
  // ---- list state ----
  /** @type {ListSort} */
  let listSort = { key: "size", dir: -1 };
  /** @type {string | null} */
  let selectedRow = null;
  let listPage = 0;
  /** @type {string | null} */
  let listPagePath = null;
  /** A file to show in the list once it is drawn (coming from the ranking). @type {string | null} */
  let revealPath = null;
  /** The nodes behind the drawn rows, by row index. @type {StoreNode[]} */
  let listRows = [];
  let listDrawnKey = "";

  // ---- ranking state ----
  let fileSearch = "";
  /** @type {ReturnType<typeof setTimeout> | null} */
  let searchTimer = null;
  /** @type {StoreNode[]} */
  let fileRows = [];
  let filesDrawnKey = "";

  // ---- history state ----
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

  const listPane = () => el("list");
  const searchField = () => /** @type {HTMLInputElement} */ (el("file-search"));

  // ---- list view ----

  /**
   * Draws the pane for the current directory's node.
   * @param {StoreNode} node
   */
  function renderList(node) {
    const pane = listPane();
    const dirKey = keyOf(node.p);
    if (listPagePath !== dirKey) {
      listPage = 0;
      listPagePath = dirKey;
    }
    /** @type {HTMLElement[]} */
    const parts = [];
    const prev = state.stack[state.stack.length - 1];
    if (prev) {
      const back = button("lv-back", dlText("⬅ 返回上一级（") + prev.name + dlText("）"));
      back.addEventListener("click", () => deps.goUp());
      parts.push(back);
    }
    if (!node.c.length) {
      const text = node.summarized
        ? dlText("已汇总大小。点击「开始扫描」查看目录明细。")
        : node.done
          ? dlText("空目录，没有子项")
          : dlText("正在统计子项…");
      parts.push(emptyState("🗂️", text));
      listRows = [];
      listDrawnKey = "";
      revealPath = null;
      pane.replaceChildren(...parts);
      return;
    }

    let tot = 0;
    for (const c of node.c) tot += c.s;
    const sorted = sortChildren(node.c, listSort);
    const pages = pageCount(sorted.length);
    if (revealPath) {
      const at = sorted.findIndex((c) => keyOf(c.p) === keyOf(/** @type {string} */ (revealPath)));
      if (at >= 0) listPage = Math.floor(at / LIST_PAGE_SIZE);
    }
    listPage = Math.min(Math.max(0, listPage), pages - 1);
    if (pages > 1) parts.push(pager(pages, sorted.length));

    const head = make("div", "lv-head lv-grid");
    head.append(
      sortHead("name", dlText("名称")),
      sortHead("size", dlText("大小")),
      make("span", "c-num", dlText("占用")),
      make("span", "", dlText("占比")),
      make("span", "", dlText("状态")),
    );
    parts.push(head);

    listRows = sorted.slice(listPage * LIST_PAGE_SIZE, (listPage + 1) * LIST_PAGE_SIZE);
    const alTip = dlText("磁盘占用：簇对齐后的实际占用；云占位文件为 0，硬链接副本不重复计");
    const selectedKey = selectedRow === null ? null : keyOf(selectedRow);
    /** @type {HTMLElement | null} */
    let revealed = null;
    listRows.forEach((c, i) => {
      const row = make("div", "lv-row lv-grid");
      row.dataset.i = String(i);
      if (keyOf(c.p) === selectedKey) row.classList.add("sel");
      const al = make("span", "c-num mono", fmt(alOf(c)));
      al.title = alTip;
      const st = rowState(c);
      row.append(
        nameCell(c),
        make("span", "c-num mono", fmt(c.s)),
        al,
        shareCell(c.s, tot),
        make("span", "c-state " + st.cls, dlText(st.text)),
      );
      if (revealPath && keyOf(c.p) === keyOf(revealPath)) revealed = row;
      parts.push(row);
    });

    // The same rows in the same order keep their scroll position; anything else starts at the top.
    const drawnKey = [dirKey, listPage, listSort.key, listSort.dir].join("|");
    redrawKeepingScroll(pane, drawnKey === listDrawnKey, () => pane.replaceChildren(...parts));
    listDrawnKey = drawnKey;
    if (revealPath) {
      revealPath = null;
      /** @type {HTMLElement | null} */ (revealed)?.scrollIntoView({ block: "center" });
    }
  }

  /**
   * @param {number} pages
   * @param {number} count
   */
  function pager(pages, count) {
    const box = make("div", "lv-pager");
    const prevBtn = button("", dlText("上一页"));
    prevBtn.disabled = listPage === 0;
    prevBtn.addEventListener("click", () => {
      listPage--;
      deps.render();
    });
    const nextBtn = button("", dlText("下一页"));
    nextBtn.disabled = listPage >= pages - 1;
    nextBtn.addEventListener("click", () => {
      listPage++;
      deps.render();
    });
    const text = make(
      "span",
      "pg-text",
      listPage + 1 + " / " + pages + dlText(" 页 · ") + count + dlText(" 项"),
    );
    box.append(prevBtn, text, nextBtn);
    return box;
  }

  /**
   * A sortable column head; the active one carries ▼ (descending) or ▲ (ascending).
   * @param {"name" | "size"} key
   * @param {string} label
   */
  function sortHead(key, label) {
    const active = listSort.key === key;
    const b = button(
      "sort" + (active ? " on" : "") + (key === "size" ? " c-num" : ""),
      label + (active ? (listSort.dir === -1 ? " ▼" : " ▲") : ""),
    );
    b.addEventListener("click", () => {
      listSort = nextSort(listSort, key);
      listPage = 0;
      deps.render();
    });
    return b;
  }

  /**
   * The row an event happened on, with its node.
   * @param {Event} ev
   * @param {StoreNode[]} rows
   */
  function rowOf(ev, rows) {
    const t = ev.target instanceof Element ? ev.target : null;
    const row = /** @type {HTMLElement | null} */ (t?.closest("[data-i]") ?? null);
    const node = row ? rows[Number(row.dataset.i)] : undefined;
    return row && node ? { row, node, onButton: Boolean(t?.closest("button")) } : null;
  }

  function wireList() {
    const pane = listPane();
    pane.addEventListener("click", (ev) => {
      const hit = rowOf(ev, listRows);
      if (!hit) return;
      // Selecting only highlights: no render.
      selectedRow = hit.node.p;
      for (const r of pane.querySelectorAll(".lv-row.sel")) r.classList.remove("sel");
      hit.row.classList.add("sel");
    });
    pane.addEventListener("dblclick", (ev) => {
      const hit = rowOf(ev, listRows);
      if (hit && !hit.node.f) deps.navigate(hit.node.p);
    });
    pane.addEventListener("contextmenu", (ev) => {
      const hit = rowOf(ev, listRows);
      if (!hit) return;
      ev.preventDefault();
      deps.openContextMenu(ev, hit.node.p, hit.node.f);
    });
  }

  // ---- leaving a scope-wide view for a directory ----

  /**
   * Shows a directory in the list view.
   * @param {string} path
   */
  function showDirectory(path) {
    if (keyOf(path) !== keyOf(state.curPath)) deps.navigate(path);
    deps.setView("list");
  }

  /**
   * Shows a file's directory in the list view, with the file selected.
   * @param {string} path
   */
  function showFile(path) {
    const parent = parentPathOf(path);
    if (!parent) return;
    selectedRow = path;
    revealPath = path;
    showDirectory(parent);
  }

  // ---- ranking ----

  function currentFilesPool() {
    return filesPool(state.fileIndex.values(), state.store.values(), inScope, fileSearch);
  }

  function renderFiles() {
    const pool = currentFilesPool();
    const body = el("files-body");
    const live = state.scanning ? dlText(" · 实时更新中") : "";
    el("files-count").textContent =
      (fileSearch
        ? dlText("匹配 ") + pool.length + dlText(" 项")
        : dlText("共 ") + pool.length + dlText(" 个 ≥1MB 大文件")) + live;
    /** @type {HTMLButtonElement} */ (el("files-export")).disabled = !pool.length;

    const drawnKey = keyOf(state.ROOTS.join(",")) + "|" + fileSearch;
    redrawKeepingScroll(body, drawnKey === filesDrawnKey, () => {
      if (!pool.length) {
        fileRows = [];
        const text = fileSearch
          ? dlText("没有匹配「") +
            fileSearch +
            dlText("」的文件或目录（搜索范围：已入索引的大文件与全部目录）")
          : state.scanning
            ? dlText("扫描中，发现大文件后自动上榜")
            : dlText("本次扫描未发现 ≥1MB 的大文件");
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
          : [dlText("共 "), { b: String(pool.length) }, dlText(" 个 ≥1MB 的大文件")],
      );
      const head = make("div", "fv-head fv-grid");
      head.append(
        make("span", "c-rank", "#"),
        make("span", "", dlText("名称")),
        make("span", "c-num", dlText("大小")),
        make("span", "", dlText("所在位置")),
        make("span", ""),
      );
      fileRows = pool.slice(0, FILES_MAX_ROWS);
      /** @type {HTMLElement[]} */
      const rows = fileRows.map((n, i) => {
        const row = make("div", "fv-row fv-grid");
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
        row.append(rank, nameCell(n), make("span", "c-num mono", fmt(n.s)), where, acts);
        return row;
      });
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
    });
    filesDrawnKey = drawnKey;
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

  function wireFiles() {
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
    exportBtn.addEventListener("click", () => exportCsv("vastmere-files.csv", filesCsv(currentFilesPool())));
    const bar = make("div", "view-bar");
    bar.append(field, count, exportBtn);
    const body = make("div", "view-body");
    body.id = "files-body";
    pane.replaceChildren(bar, body);

    body.addEventListener("dblclick", (ev) => {
      const hit = rowOf(ev, fileRows);
      if (!hit || hit.onButton) return;
      if (hit.node.f) showFile(hit.node.p);
      else showDirectory(hit.node.p);
    });
    body.addEventListener("contextmenu", (ev) => {
      const hit = rowOf(ev, fileRows);
      if (!hit) return;
      ev.preventDefault();
      deps.openContextMenu(ev, hit.node.p, hit.node.f);
    });
  }

  // ---- type statistics ----

  function renderTypes() {
    const types = typesPool(state.fileIndex.values(), inScope);
    const meta = el("types-meta");
    /** @type {HTMLButtonElement} */ (el("types-export")).disabled = !types.length;
    const body = el("types-body");
    if (!types.length) {
      meta.textContent = dlText("暂无类型数据（扫描开始后自动聚合）");
      body.replaceChildren(
        emptyState("", state.scanning ? dlText("扫描中…") : dlText("先扫描，类型分布自动聚合")),
      );
      return;
    }
    let files = 0;
    let total = 0;
    for (const t of types) {
      files += t.n;
      total += t.s;
    }
    fillLine(meta, [
      { b: String(types.length) },
      dlText(" 种类型 · "),
      { b: grouped(files) },
      dlText(" 个文件 · 单击行查看该类型文件"),
    ]);
    const head = make("div", "tv-head tv-grid");
    head.append(
      make("span", "", dlText("类型")),
      make("span", "c-num", dlText("文件数")),
      make("span", "c-num", dlText("大小")),
      make("span", "c-num", dlText("占用")),
      make("span", "", dlText("占比")),
    );
    const rows = types.map((t, i) => {
      const row = make("div", "tv-row tv-grid");
      const swatch = make("i", "swatch");
      swatch.style.background = paletteColor(i);
      const type = make("span", "c-type");
      type.append(swatch, make("span", "mono", extLabel(t.ext)));
      row.append(
        type,
        make("span", "c-num mono", grouped(t.n)),
        make("span", "c-num mono", fmt(t.s)),
        make("span", "c-num mono", fmt(t.al)),
        shareCell(t.s, total),
      );
      row.addEventListener("click", () => {
        setSearch(searchForExt(t.ext));
        deps.setView("files");
      });
      return row;
    });
    redrawKeepingScroll(body, true, () => body.replaceChildren(head, ...rows));
  }

  function wireTypes() {
    const meta = make("span", "view-meta");
    meta.id = "types-meta";
    const exportBtn = button("export", dlText("📤 导出 CSV"));
    exportBtn.id = "types-export";
    exportBtn.addEventListener("click", () =>
      exportCsv("vastmere-types.csv", typesCsv(typesPool(state.fileIndex.values(), inScope))),
    );
    const bar = make("div", "view-bar");
    bar.append(meta, exportBtn);
    const body = make("div", "view-body");
    body.id = "types-body";
    el("types").replaceChildren(bar, body);
  }

  // ---- history ----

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

  function renderDiff() {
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
    const when = baseline.at ? new Date(baseline.at).toLocaleString() : "—";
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
      const head = make("div", "dv-head dv-grown");
      head.append(
        make("span", "", dlText("目录")),
        make("span", "c-num", dlText("上次")),
        make("span", "c-num", dlText("本次")),
        make("span", "c-num", dlText("增量")),
      );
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
      const head = make("div", "dv-head dv-added");
      head.append(make("span", "", dlText("目录")), make("span", "c-num", dlText("大小")), make("span"));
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

  function wireDiff() {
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
      if (hit) showDirectory(hit.node.p);
    });
    body.addEventListener("contextmenu", (ev) => {
      const hit = rowOf(ev, diffRows);
      if (!hit) return;
      ev.preventDefault();
      deps.openContextMenu(ev, hit.node.p, false);
    });
  }

  // ---- export ----

  /**
   * Saves a CSV text: through the host's save dialog and save_text_file where the host has a
   * dialog, else as a download of the browser.
   * @param {string} defaultName
   * @param {string} text
   */
  function exportCsv(defaultName, text) {
    const host = hostInfo;
    if (host?.kind === "desktop" && host.capabilities?.includes("dialog")) {
      feed.saveDialog(
        {
          title: dlText("导出 CSV"),
          defaultName,
          filters: [{ name: dlText("CSV 表格"), extensions: ["csv"] }],
        },
        (path) => {
          if (path) feed.saveTextFile(path, text);
        },
      );
      return;
    }
    const url = URL.createObjectURL(new Blob([text], { type: "text/csv;charset=utf-8" }));
    const link = make("a");
    link.href = url;
    link.download = defaultName;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The download has taken its copy once the click has been handled.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    setStatus(dlText("已导出：") + defaultName, "done");
  }

  // ---- wiring ----

  /** Hooks the views into the page's render, resets and cache events. */
  function install() {
    const renderOthers = hooks.renderView;
    hooks.renderView = (view, node) => {
      if (view === "list") renderList(node);
      else if (view === "files") renderFiles();
      else if (view === "types") renderTypes();
      else if (view === "diff") renderDiff();
      else renderOthers(view, node);
    };
    const clearOthers = hooks.clearViews;
    hooks.clearViews = () => {
      clearOthers();
      listPane().replaceChildren();
      listRows = [];
      fileRows = [];
      diffRows = [];
      listDrawnKey = "";
      filesDrawnKey = "";
      for (const id of ["files-body", "types-body", "diff-body", "files-count", "types-meta", "diff-meta"]) {
        document.getElementById(id)?.replaceChildren();
      }
    };
    const resetOthers = hooks.resetSelection;
    hooks.resetSelection = () => {
      resetOthers();
      selectedRow = null;
      revealPath = null;
      setSearch("");
    };
    const resetBaselineOthers = hooks.resetHistoryBaseline;
    hooks.resetHistoryBaseline = () => {
      resetBaselineOthers();
      resetBaseline();
    };
    const writtenOthers = hooks.scanCacheWritten;
    hooks.scanCacheWritten = () => {
      writtenOthers();
      cacheBehind = false;
      resetBaseline();
      if (state.view === "diff") markDirty();
    };
  }

  /** Builds the views' bars and listens to their rows. */
  function wire() {
    wireList();
    wireFiles();
    wireTypes();
    wireDiff();
    feed.on("scan-started", () => {
      cacheBehind = true;
      resetBaseline();
    });
  }

  install();

  return { renderList, renderFiles, renderTypes, renderDiff, wire };
}
