// What the proposal panel holds the user to: a run carries out only the proposal and the
// ticks the user last looked at, and a trash run says first what goes where.

/**
 * @typedef {object} SeenState
 * @property {string} id the proposal shown
 * @property {readonly unknown[]} items its item list, by identity
 * @property {string} ticked the ticked items' indices, in order
 */

/**
 * @param {string} id
 * @param {readonly unknown[]} items
 * @param {Iterable<number>} ticked
 * @returns {SeenState}
 */
export function seenState(id, items, ticked) {
  return { id, items, ticked: [...ticked].sort((a, b) => a - b).join(",") };
}

/**
 * Whether what a run would act on differs from what the user saw: another proposal, another
 * item list under the same id, or ticks set or cleared since by the program.
 * @param {SeenState | null} seen
 * @param {SeenState} now
 */
export function changedSinceSeen(seen, now) {
  return !seen || seen.id !== now.id || seen.items !== now.items || seen.ticked !== now.ticked;
}

/**
 * @typedef {object} TrashSummary
 * @property {number} count
 * @property {number} bytes the sizes known, added up
 * @property {number} unknown how many have no known size
 * @property {string[]} first the first paths, to be named
 * @property {number} more how many are not named
 */

/**
 * @param {{ src: string, bytes?: number }[]} entries
 * @param {number} [named] how many paths to name
 * @returns {TrashSummary}
 */
export function trashSummary(entries, named = 5) {
  let bytes = 0;
  let unknown = 0;
  for (const e of entries) {
    if (typeof e.bytes === "number" && Number.isFinite(e.bytes) && e.bytes >= 0) bytes += e.bytes;
    else unknown++;
  }
  const first = entries.slice(0, named).map((e) => e.src);
  return { count: entries.length, bytes, unknown, first, more: entries.length - first.length };
}
