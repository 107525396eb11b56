// Which of a node's two sizes the views follow: the logical size, as files report it, or the
// space the file system allocated. Sparse files and disk images differ most; the user picks.

import { alOf } from "./store.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {"size" | "al"} SizeBasis */

export const SIZE_BASIS_KEY = "vastmere.sizeBasis";

/**
 * The size of a node on the basis.
 * @param {StoreNode} node
 * @param {SizeBasis} basis
 */
export function sizeOn(node, basis) {
  return basis === "al" ? alOf(node) : node.s;
}

/**
 * The remembered basis; the logical size when none was remembered or storage is refused.
 * @param {{ getItem(key: string): string | null } | undefined} storage
 * @returns {SizeBasis}
 */
export function loadSizeBasis(storage) {
  try {
    return storage?.getItem(SIZE_BASIS_KEY) === "al" ? "al" : "size";
  } catch {
    return "size";
  }
}

/**
 * @param {{ setItem(key: string, value: string): void } | undefined} storage
 * @param {SizeBasis} basis
 */
export function saveSizeBasis(storage, basis) {
  try {
    storage?.setItem(SIZE_BASIS_KEY, basis);
  } catch {
    // Without storage the choice lasts until the page is reloaded.
  }
}
