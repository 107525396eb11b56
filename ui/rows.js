// Pieces the list, ranking, type and history views draw their rows with, and the lookup of
// the node behind a row. Names and paths are user-controlled text: they go in through
// textContent only.

import { share } from "./listdata.js";
import { make } from "./state.js";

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
 * An icon and a name, the path as tooltip.
 * @param {StoreNode} node
 * @param {string} [text] what to show instead of the name
 */
export function nameCell(node, text) {
  const cell = make("span", "c-name");
  cell.title = node.p;
  cell.append(make("span", "ic", node.f ? "📄" : "📁"), make("span", "nm", text ?? node.n));
  return cell;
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
