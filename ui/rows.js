// Pieces the list, ranking, type and history views draw their rows with, the lookup of the
// node behind a row, and the keyboard over the rows: one selected row, which is also the one
// the Tab key reaches. Names and paths are user-controlled text: they go in through
// textContent only.

import { share } from "./listdata.js";
import { MOVED_ICON } from "./migrate-history.js";
import { make, movedOf, state } from "./state.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */

/**
 * A button of the views.
 * @param {string} cls
 * @param {string} text
 */
export function button(cls, text) {
  const b = make("button", cls, text);
  b.type = "button";
  return b;
}

/**
 * A header row: one span per column, each with its class and its (translated) text.
 * @param {string} cls
 * @param {[string, string?][]} columns
 */
export function headRow(cls, columns) {
  const head = make("div", cls);
  head.append(...columns.map(([colCls, text]) => make("span", colCls, text)));
  return head;
}

/**
 * The empty state of a view: a glyph and a text.
 * @param {string} glyph
 * @param {string} text
 */
export function emptyState(glyph, text) {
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
export function shareCell(size, total) {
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
 * An icon and a name, the path as tooltip. A directory moved away shows where it went.
 * @param {StoreNode} node
 * @param {string} [text] what to show instead of the name
 * @param {string} [icon] what to show instead of the file or folder icon
 */
export function nameCell(node, text, icon) {
  const cell = make("span", "c-name");
  const moved = icon === undefined ? movedOf(node) : undefined;
  cell.title = moved ? node.p + "\n→ " + moved.dest : node.p;
  cell.append(
    make("span", "ic", icon ?? (moved ? MOVED_ICON : node.f ? "📄" : "📁")),
    make("span", "nm", text ?? node.n),
  );
  if (moved) cell.append(make("span", "moved-to mono", "→ " + moved.dest));
  return cell;
}

/** Something still reports sizes: a scan, a refresh, or one asked for and not yet answered. */
export function countingNow() {
  return (
    state.scanning ||
    state.scanPending ||
    state.localScanning ||
    state.priQueue.length > 0 ||
    state.priInflight.length > 0
  );
}

/**
 * Parts of a line, numbers in bold.
 * @param {HTMLElement} target
 * @param {(string | { b: string })[]} parts
 */
export function fillLine(target, parts) {
  target.replaceChildren(...parts.map((p) => (typeof p === "string" ? p : make("b", "", p.b))));
}

/**
 * Keeps a scroll position across a redraw of the same content, and starts at the top otherwise.
 * @param {HTMLElement} box
 * @param {boolean} same
 * @param {() => void} draw
 */
export function redrawKeepingScroll(box, same, draw) {
  const top = box.scrollTop;
  draw();
  box.scrollTop = same ? top : 0;
}

/**
 * The row an event happened on, with its node. Rows carry their index into rows as data-i.
 * @param {Event} ev
 * @param {StoreNode[]} rows
 */
export function rowOf(ev, rows) {
  const t = ev.target instanceof Element ? ev.target : null;
  const row = /** @type {HTMLElement | null} */ (t?.closest("[data-i]") ?? null);
  const node = row ? rows[Number(row.dataset.i)] : undefined;
  return row && node ? { row, node, onButton: Boolean(t?.closest("button")) } : null;
}

// ---- selection and keyboard ----

/**
 * The drawn row with an index.
 * @param {HTMLElement} box
 * @param {number} i
 * @returns {HTMLElement | null}
 */
export function rowElement(box, i) {
  return box.querySelector(`[data-i="${i}"]`);
}

/**
 * Makes the rows reachable by Tab: the selected one, else the first, is in the tab order.
 * @param {HTMLElement[]} rows
 * @param {number} selected -1 for none
 */
export function setTabStops(rows, selected) {
  rows.forEach((row, i) => {
    row.tabIndex = i === (selected >= 0 ? selected : 0) ? 0 : -1;
    row.classList.toggle("sel", i === selected);
  });
}

/**
 * Highlights row i as the selection and makes it the tab stop; with focus, also focuses it and
 * scrolls it into view.
 * @param {HTMLElement} box
 * @param {number} i
 * @param {boolean} focus
 */
export function paintSelection(box, i, focus) {
  for (const r of box.querySelectorAll("[data-i]")) {
    const row = /** @type {HTMLElement} */ (r);
    row.classList.remove("sel");
    row.tabIndex = -1;
  }
  const row = rowElement(box, i);
  if (!row) return;
  row.classList.add("sel");
  row.tabIndex = 0;
  if (focus) {
    row.focus({ preventScroll: true });
    row.scrollIntoView({ block: "nearest" });
  }
}

/**
 * Redraws a box; a row that had the keyboard focus hands it to the new tab stop, so that a
 * redraw while a scan streams does not drop the keyboard out of the list.
 * @param {HTMLElement} box
 * @param {() => void} draw
 */
export function redrawKeepingFocus(box, draw) {
  const active = document.activeElement;
  const had = active instanceof HTMLElement && box.contains(active) && active.matches("[data-i]");
  draw();
  if (had)
    /** @type {HTMLElement | null} */ (box.querySelector('[data-i][tabindex="0"]'))?.focus({
      preventScroll: true,
    });
}

/**
 * A stand-in for the pointer event the context menu is placed by: just under the row's name.
 * @param {HTMLElement} row
 */
export function menuEventAt(row) {
  const r = row.getBoundingClientRect();
  return /** @type {MouseEvent} */ (
    /** @type {unknown} */ ({ clientX: r.left + 24, clientY: r.bottom, preventDefault() {} })
  );
}

/**
 * What the keys do on the rows of one view. Row indices are the data-i of the drawn rows.
 * @typedef {object} RowKeys
 * @property {(i: number) => void} select the row becomes the selection
 * @property {(i: number) => void} activate Enter
 * @property {(i: number) => void} trash Delete
 * @property {(i: number, row: HTMLElement) => void} menu the context-menu key or Shift+F10
 * @property {(() => void)} [back] Backspace; without it the key is left to the page
 */

/** A context-menu key also makes the browser send a contextmenu event; that one is skipped. */
const KEY_MENU_ECHO_MS = 400;

/**
 * Listens to the keys on the rows of a box: arrows, Home, End, Page Up and Page Down move the
 * selection, Enter activates it, Backspace goes back, Delete trashes it, the context-menu key
 * and Shift+F10 open its menu. The focused row is always the selected one.
 * @param {HTMLElement} box
 * @param {RowKeys} keys
 * @returns {{ menuEcho(): boolean }} whether a contextmenu event is the echo of a key just handled
 */
export function wireRowKeys(box, keys) {
  let keyMenuAt = -Infinity;
  box.addEventListener("keydown", (ev) => {
    const t = ev.target instanceof HTMLElement ? ev.target : null;
    // Buttons and fields in a row keep their own keys; an open dialog has the keyboard.
    if (!t || !t.matches("[data-i]") || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    if (document.querySelector(".mask:not([hidden])")) return;
    const i = Number(t.dataset.i);
    const count = box.querySelectorAll("[data-i]").length;
    const page = Math.max(1, Math.floor(box.clientHeight / Math.max(1, t.offsetHeight)) - 1);
    /** @type {number | null} */
    let to = null;
    const key = ev.key;
    if (key === "ArrowDown") to = i + 1;
    else if (key === "ArrowUp") to = i - 1;
    else if (key === "Home") to = 0;
    else if (key === "End") to = count - 1;
    else if (key === "PageDown") to = i + page;
    else if (key === "PageUp") to = i - page;
    if (to !== null) {
      if (ev.shiftKey) return;
      ev.preventDefault();
      const next = Math.min(count - 1, Math.max(0, to));
      keys.select(next);
      paintSelection(box, next, true);
      return;
    }
    if (key === "ContextMenu" || (key === "F10" && ev.shiftKey)) {
      ev.preventDefault();
      keyMenuAt = performance.now();
      keys.select(i);
      keys.menu(i, t);
    } else if (ev.shiftKey) {
      return;
    } else if (key === "Enter") {
      ev.preventDefault();
      keys.activate(i);
    } else if (key === "Delete") {
      ev.preventDefault();
      keys.trash(i);
    } else if (key === "Backspace" && keys.back) {
      ev.preventDefault();
      // The page's own Backspace would go up a second time.
      ev.stopPropagation();
      keys.back();
    }
  });
  // A row that gets the focus (Tab, a click, a redraw) is the selection: the keys act on it.
  box.addEventListener("focusin", (ev) => {
    const t = ev.target instanceof HTMLElement ? ev.target : null;
    if (!t?.matches("[data-i]") || t.classList.contains("sel")) return;
    const i = Number(t.dataset.i);
    keys.select(i);
    paintSelection(box, i, false);
  });
  return { menuEcho: () => performance.now() - keyMenuAt < KEY_MENU_ECHO_MS };
}

/**
 * Asks to move a path to the trash through the shared menu's own trash item, so that the key
 * and the menu share one question, one check and one set of messages.
 * @param {(event: MouseEvent, path: string, isFile: boolean) => void} openContextMenu
 * @param {HTMLElement} row
 * @param {string} path
 * @param {boolean} isFile
 */
export function trashThroughMenu(openContextMenu, row, path, isFile) {
  openContextMenu(menuEventAt(row), path, isFile);
  const item = document.querySelector("#ctx .ctx-item.danger");
  if (item instanceof HTMLElement) item.click();
}

/**
 * Opens the shared menu for a row from the keyboard, its first item focused.
 * @param {(event: MouseEvent, path: string, isFile: boolean) => void} openContextMenu
 * @param {HTMLElement} row
 * @param {string} path
 * @param {boolean} isFile
 */
export function menuFromKeyboard(openContextMenu, row, path, isFile) {
  openContextMenu(menuEventAt(row), path, isFile);
  /** @type {HTMLElement | null} */ (document.querySelector("#ctx .ctx-item"))?.focus();
}
