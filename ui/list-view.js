// The list view: the children of the current directory as sortable, paged rows with their
// sizes, share and state, and one more row for what the directory holds beyond its known
// children (its rest). Sizes order and shares follow the page's size basis; shares are of the
// directory's own total.

import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import {
  LIST_PAGE_SIZE,
  listRows as rowsOf,
  nextSort,
  pageCount,
  restLabel,
  rowState,
  sizeLabel,
} from "./listdata.js";
import {
  button,
  countingNow,
  emptyState,
  menuFromKeyboard,
  nameCell,
  paintSelection,
  redrawKeepingFocus,
  redrawKeepingScroll,
  rowElement,
  rowOf,
  setTabStops,
  shareCell,
  trashThroughMenu,
  wireRowKeys,
} from "./rows.js";
import { sizeOn } from "./size-basis.js";
import { BIG_FILE_MIN, THISPC, alOf, el, hooks, keyOf, make, parentPathOf, state } from "./state.js";
import { restOf } from "./store.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./listdata.js").ListSort} ListSort */
/** @typedef {import("./state.js").ViewName} ViewName */

/**
 * @typedef {object} ListViewDeps
 * @property {() => void} render draws the active view now
 * @property {(path: string, isChild?: boolean) => void} navigate
 * @property {() => void} goUp
 * @property {(event: MouseEvent, path: string, isFile: boolean) => void} openContextMenu
 * @property {(view: ViewName) => void} setView
 */

/**
 * What identifies a row across redraws: its path's key, and for the rest row (which carries
 * its directory's path) a mark of its own.
 * @param {StoreNode} node
 */
function rowId(node) {
  return (node.rest ? "rest:" : "") + keyOf(node.p);
}

/**
 * @param {ListViewDeps} deps
 */
export function createListView(deps) {
  /** @type {ListSort} */
  let listSort = { key: "size", dir: -1 };
  /** The selected row's id (rowId). @type {string | null} */
  let selectedRow = null;
  let listPage = 0;
  /** @type {string | null} */
  let listPagePath = null;
  /** A file to show in the list once it is drawn (coming from the ranking). @type {string | null} */
  let revealPath = null;
  /** The nodes behind the drawn rows, by row index. @type {StoreNode[]} */
  let listRows = [];
  let listDrawnKey = "";

  const pane = () => el("list");

  /**
   * Draws the pane for the current directory's node.
   * @param {StoreNode} node
   */
  function render(node) {
    const box = pane();
    const dirKey = keyOf(node.p);
    if (listPagePath !== dirKey) {
      listPage = 0;
      listPagePath = dirKey;
      // Entering a directory: its own files may be listed (the hook decides whether to ask).
      if (node.p !== THISPC && !node.f) hooks.listFiles(node.p);
    }
    /** @type {HTMLElement[]} */
    const parts = [];
    const prev = state.stack[state.stack.length - 1];
    if (prev) {
      const back = button("lv-back", dlText("⬅ 返回上一级（") + prev.name + dlText("）"));
      back.addEventListener("click", () => goUp());
      parts.push(back);
    }
    const counting = countingNow();
    // Without known children, a rest row would only repeat the directory's own total where the
    // scan summarised it or a listing found no files.
    const rest = node.c.length || (!node.summarized && !node.listedAt) ? restOf(node) : null;
    if (!node.c.length && !rest) {
      const text = node.summarized
        ? dlText("已汇总大小。点击「开始扫描」查看目录明细。")
        : node.done
          ? dlText("空目录，没有子项")
          : counting
            ? dlText("正在统计子项…")
            : dlText("子项未统计完（扫描未完成）");
      parts.push(emptyState("🗂️", text));
      listRows = [];
      listDrawnKey = "";
      revealPath = null;
      redrawKeepingFocus(box, () => box.replaceChildren(...parts));
      return;
    }

    const basis = state.sizeBasis;
    const total = sizeOn(node, basis);
    const sorted = rowsOf(node, listSort, basis);
    const pages = pageCount(sorted.length);
    if (revealPath) {
      const at = sorted.findIndex((c) => !c.rest && keyOf(c.p) === keyOf(/** @type {string} */ (revealPath)));
      if (at >= 0) listPage = Math.floor(at / LIST_PAGE_SIZE);
    }
    listPage = Math.min(Math.max(0, listPage), pages - 1);
    if (pages > 1) parts.push(pager(pages, sorted.length));

    // The size column that the basis names is the sortable one.
    const head = make("div", "lv-head lv-grid");
    head.append(
      sortHead("name", dlText("名称")),
      basis === "size" ? sortHead("size", dlText("大小")) : make("span", "c-num", dlText("大小")),
      basis === "al" ? sortHead("size", dlText("占用")) : make("span", "c-num", dlText("占用")),
      make("span", "", dlText("占比")),
      make("span", "", dlText("状态")),
    );
    parts.push(head);

    listRows = sorted.slice(listPage * LIST_PAGE_SIZE, (listPage + 1) * LIST_PAGE_SIZE);
    const alTip = dlText("磁盘占用：簇对齐后的实际占用；云占位文件为 0，硬链接副本不重复计");
    const restTip = node.listedAt
      ? dlText("目录本身（目录项）占用的空间；其中的文件已逐个列出")
      : dlText("小于 ") +
        sizeLabel(BIG_FILE_MIN) +
        dlText(" 的文件不逐个记录，连同目录自身占用汇总在这一行 · 双击或按 Enter 列出这些文件");
    let selected = -1;
    /** @type {HTMLElement | null} */
    let revealed = null;
    /** @type {HTMLElement[]} */
    const rowEls = listRows.map((c, i) => {
      const row = make("div", "lv-row lv-grid" + (c.rest ? " rest" : ""));
      row.dataset.i = String(i);
      if (rowId(c) === selectedRow) selected = i;
      const al = make("span", "c-num mono", fmt(alOf(c)));
      al.title = alTip;
      const st = rowState(c, counting);
      const name = c.rest ? nameCell(c, dlText(restLabel(node, counting)), "∑") : nameCell(c);
      if (c.rest) name.title = restTip;
      row.append(
        name,
        make("span", "c-num mono", fmt(c.s)),
        al,
        shareCell(sizeOn(c, basis), total),
        make("span", "c-state " + st.cls, dlText(st.text)),
      );
      if (revealPath && !c.rest && keyOf(c.p) === keyOf(revealPath)) revealed = row;
      return row;
    });
    setTabStops(rowEls, selected);
    parts.push(...rowEls);

    // The same rows in the same order keep their scroll position; anything else starts at the top.
    const drawnKey = [dirKey, listPage, listSort.key, listSort.dir, basis].join("|");
    redrawKeepingScroll(box, drawnKey === listDrawnKey, () =>
      redrawKeepingFocus(box, () => box.replaceChildren(...parts)),
    );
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

  /** Up one level, the directory left behind selected. */
  function goUp() {
    if (!state.stack.length) return;
    selectedRow = keyOf(state.curPath);
    deps.goUp();
  }

  /**
   * Double-click or Enter: a directory is entered, a rest row lists its directory's files.
   * @param {StoreNode} node
   */
  function activate(node) {
    if (node.rest) hooks.listFiles(node.p);
    else if (!node.f) deps.navigate(node.p);
  }

  /**
   * The menu for a row. A rest row has none: its path is its directory's, and nothing in the
   * menu is meant for that directory from here.
   * @param {StoreNode} node
   */
  function hasMenu(node) {
    return !node.rest;
  }

  function wire() {
    const box = pane();
    box.addEventListener("click", (ev) => {
      const hit = rowOf(ev, listRows);
      if (!hit) return;
      // Selecting only highlights: no render.
      selectedRow = rowId(hit.node);
      paintSelection(box, Number(hit.row.dataset.i), false);
    });
    box.addEventListener("dblclick", (ev) => {
      const hit = rowOf(ev, listRows);
      if (hit) activate(hit.node);
    });
    const keys = wireRowKeys(box, {
      select: (i) => {
        const node = listRows[i];
        if (node) selectedRow = rowId(node);
      },
      activate: (i) => {
        const node = listRows[i];
        if (node) activate(node);
      },
      trash: (i) => {
        const node = listRows[i];
        const row = rowElement(box, i);
        if (node && row && hasMenu(node)) trashThroughMenu(deps.openContextMenu, row, node.p, node.f);
      },
      menu: (i, row) => {
        const node = listRows[i];
        if (node && hasMenu(node)) menuFromKeyboard(deps.openContextMenu, row, node.p, node.f);
      },
      back: goUp,
    });
    box.addEventListener("contextmenu", (ev) => {
      const hit = rowOf(ev, listRows);
      if (!hit) return;
      ev.preventDefault();
      if (keys.menuEcho()) return;
      selectedRow = rowId(hit.node);
      paintSelection(box, Number(hit.row.dataset.i), false);
      if (hasMenu(hit.node)) deps.openContextMenu(ev, hit.node.p, hit.node.f);
    });
  }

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
    selectedRow = keyOf(path);
    revealPath = path;
    showDirectory(parent);
  }

  function clear() {
    pane().replaceChildren();
    listRows = [];
    listDrawnKey = "";
  }

  function resetSelection() {
    selectedRow = null;
    revealPath = null;
  }

  return { render, wire, clear, resetSelection, showDirectory, showFile };
}
