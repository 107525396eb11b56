// The migrations the native side keeps in its journal: a finished one stays undoable long
// after its dialog was closed, an interrupted one is offered to be finished or rolled back.
// Reading the native replies, finding a path's migration, choosing the command for each way
// on and what to count again after a run are pure, for both path styles.

import { targetPath } from "./migrate-target.js";

/** @typedef {import("./path-style.js").PathStyle} PathStyle */

/**
 * @typedef {object} FinishedMigration
 * @property {string} src the directory's old place, a link to dest now
 * @property {string} dest where its data lies
 * @property {string} destRoot the folder it was moved into (what an undo is given)
 * @property {number} bytes
 * @property {number} files
 * @property {number} timeMs when it finished, ms since 1970; 0 when unknown
 */

/**
 * A run that did not reach its end (a crash, a stop, a full disk, locked files).
 * @typedef {object} UnfinishedMigration
 * @property {"migrate" | "undo"} op
 * @property {string} stage the step it stopped in
 * @property {string} src "" where the reply does not name it (a pre-check's)
 * @property {string} dest
 * @property {string} destRoot
 */

/**
 * @typedef {object} MigrationHistory
 * @property {FinishedMigration[]} finished oldest first
 * @property {UnfinishedMigration | null} unfinished
 */

/** @typedef {"migrate_start" | "migrate_undo"} RunCommand */

/** The icon of a directory moved away, wherever files and folders have theirs. */
export const MOVED_ICON = "📦";

/**
 * @param {unknown} v
 * @returns {Record<string, unknown> | null}
 */
const objectOf = (v) => (v && typeof v === "object" && !Array.isArray(v) ? /** @type {any} */ (v) : null);

/** @param {unknown} v */
const textOf = (v) => (typeof v === "string" ? v : "");

/** @param {unknown} v */
const countOf = (v) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

/**
 * The `unfinished` member of a history or a pre-check; null for anything that names no
 * known operation.
 * @param {unknown} v
 * @returns {UnfinishedMigration | null}
 */
export function unfinishedOf(v) {
  const o = objectOf(v);
  if (!o || (o.op !== "migrate" && o.op !== "undo")) return null;
  return {
    op: o.op,
    stage: textOf(o.stage),
    src: textOf(o.src),
    dest: textOf(o.dest),
    destRoot: textOf(o.dest_root),
  };
}

/**
 * The reply of migrate_history. A row without its source or its target folder cannot be
 * undone and is left out; anything unreadable is an empty history.
 * @param {unknown} reply
 * @returns {MigrationHistory}
 */
export function historyOf(reply) {
  const o = objectOf(reply);
  /** @type {FinishedMigration[]} */
  const finished = [];
  for (const raw of Array.isArray(o?.finished) ? o.finished : []) {
    const row = objectOf(raw);
    if (!row) continue;
    const src = textOf(row.src);
    const destRoot = textOf(row.dest_root);
    if (!src || !destRoot) continue;
    finished.push({
      src,
      dest: textOf(row.dest) || destRoot,
      destRoot,
      bytes: countOf(row.bytes),
      files: countOf(row.files),
      timeMs: countOf(row.time_ms),
    });
  }
  return { finished, unfinished: unfinishedOf(o?.unfinished) };
}

/**
 * The finished migrations by the key of their source. The same source moved twice keeps
 * the later entry, which is the one its link points to.
 * @param {PathStyle} style
 * @param {readonly FinishedMigration[]} finished oldest first
 * @returns {Map<string, FinishedMigration>}
 */
export function movedIndex(style, finished) {
  /** @type {Map<string, FinishedMigration>} */
  const index = new Map();
  for (const m of finished) index.set(style.key(m.src), m);
  return index;
}

/**
 * The two ways on from an interrupted run: the command that finishes what it began, and
 * the one that takes it back.
 * @param {"migrate" | "undo"} op
 * @returns {{ resume: RunCommand, rollback: RunCommand }}
 */
export function twoWays(op) {
  return op === "undo"
    ? { resume: "migrate_undo", rollback: "migrate_start" }
    : { resume: "migrate_start", rollback: "migrate_undo" };
}

/**
 * How a run ended, as far as the page's figures care.
 * @typedef {object} RunEnd
 * @property {string} src
 * @property {string} destRoot
 * @property {string} stage the last record's stage
 * @property {boolean} switched the run reached its switch: the source's place was changed
 * @property {boolean} copied the run wrote to the target
 */

/**
 * What to count again after a run: each place the run may have changed (the source when it
 * switched or finished, the target when it was written to) leaves the page's data, and its
 * parent directory is counted anew, which finds it again as whatever it is now (a link, a
 * directory, a part of one, nothing). Only inside the scanned scope; a place that is a
 * scope's root is counted itself. A directory inside another to be counted is left out.
 * @param {PathStyle} style
 * @param {RunEnd} run
 * @param {(path: string) => boolean} inScope
 * @returns {{ forget: string[], refresh: string[] }}
 */
export function recountPlan(style, run, inScope) {
  const done = run.stage === "done";
  /** @type {string[]} */
  const changed = [];
  if (done || run.switched) changed.push(run.src);
  if (done || run.switched || run.copied) changed.push(targetPath(style, run.destRoot, run.src));
  /** @type {string[]} */
  const forget = [];
  /** @type {string[]} */
  const dirs = [];
  for (const place of changed) {
    const parent = style.parentOf(place);
    if (parent && inScope(parent)) {
      forget.push(place);
      dirs.push(parent);
    } else if (inScope(place)) {
      dirs.push(place);
    }
  }
  const refresh = dirs.filter(
    (d, i) =>
      !dirs.some(
        (o, j) =>
          (j < i && style.key(o) === style.key(d)) ||
          (style.key(o) !== style.key(d) && style.pathWithin(d, o)),
      ),
  );
  return { forget, refresh };
}
