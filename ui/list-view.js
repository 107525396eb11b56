// The list view: the children of the current directory as sortable, paged rows with their
// sizes, share and state.

import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { LIST_PAGE_SIZE, nextSort, pageCount, rowState, sortChildren } from "./listdata.js";
import { button, emptyState, nameCell, redrawKeepingScroll, rowOf, shareCell } from "./rows.js";
import { alOf, el, keyOf, make, parentPathOf, state } from "./state.js";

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
 * @param {ListViewDeps} deps
 */
export function createListView(deps) {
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
      box.replaceChildren(...parts);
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
    redrawKeepingScroll(box, drawnKey === listDrawnKey, () => box.replaceChildren(...parts));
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

  function wire() {
    const box = pane();
    box.addEventListener("click", (ev) => {
      const hit = rowOf(ev, listRows);
      if (!hit) return;
      // Selecting only highlights: no render.
      selectedRow = hit.node.p;
      for (const r of box.querySelectorAll(".lv-row.sel")) r.classList.remove("sel");
      hit.row.classList.add("sel");
    });
    box.addEventListener("dblclick", (ev) => {
      const hit = rowOf(ev, listRows);
      if (hit && !hit.node.f) deps.navigate(hit.node.p);
    });
    box.addEventListener("contextmenu", (ev) => {
      const hit = rowOf(ev, listRows);
      if (!hit) return;
      ev.preventDefault();
      deps.openContextMenu(ev, hit.node.p, hit.node.f);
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
    selectedRow = path;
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
