// What the migration dialog shows for one progress record of a migration or an undo:
// the stage line, the bar, the locked list, and which buttons are offered. Pure, so that
// every stage's display is tested without the dialog.

import { fmt } from "./format.js";

/** @typedef {import("./feed.js").MigrateUpdate} MigrateUpdate */

/** How many locked paths are listed; the rest are counted. */
export const LOCKED_SHOWN = 20;

const STAGE_WORDS = /** @type {const} */ ({ copy: "复制", verify: "校验", switch: "切换" });

/**
 * @typedef {object} ProgressView
 * @property {string} stageText
 * @property {"" | "err" | "ok"} tone
 * @property {number} bar share done, 0–1
 * @property {boolean} success the bar in the success colour
 * @property {string} current the file being copied
 * @property {string} lockedText the locked area's heading ("" when it is hidden)
 * @property {string[]} locked the paths listed
 * @property {number} lockedTotal all locked paths ("…共 {n} 个" when more than listed)
 * @property {boolean} running a run goes on
 * @property {"hidden" | "retry" | "disabled"} start the Start button after this record
 * @property {boolean} stop the Stop button is shown
 * @property {boolean} rescan "重新扫描" is shown
 * @property {boolean} undo "↩ 撤销迁移" is offered
 */

/**
 * @param {MigrateUpdate} u
 * @param {{ undoing: boolean, canUndo: boolean }} run whether the run is an undo, and
 *   whether a source and a target are known (an undo can be offered)
 * @param {(text: string) => string} [translate] the native-message translation
 * @returns {ProgressView | null} null for a record without a stage
 */
export function progressView(u, run, translate = (t) => t) {
  if (!u.stage) return null;
  const bar = u.bytes_total > 0 ? Math.min(1, u.bytes_done / u.bytes_total) : 0;
  const counts = fmt(u.bytes_done) + " / " + fmt(u.bytes_total);
  /** @type {ProgressView} */
  const view = {
    stageText: "",
    tone: "",
    bar,
    success: false,
    current: "",
    lockedText: "",
    locked: [],
    lockedTotal: 0,
    running: false,
    start: "hidden",
    stop: false,
    rescan: false,
    undo: false,
  };
  const message = translate(u.message);
  const listLocked = () => {
    view.locked = u.locked.slice(0, LOCKED_SHOWN);
    view.lockedTotal = u.locked.length;
  };
  switch (u.stage) {
    case "copy":
    case "verify":
    case "switch":
      view.stageText = STAGE_WORDS[u.stage] + "… " + counts;
      view.current = u.current;
      view.running = true;
      view.stop = true;
      return view;
    case "locked":
      // An undo's clean-up carries no byte counts: "0 B / 0 B" would say nothing.
      view.stageText = STAGE_WORDS.switch + "…" + (u.bytes_total > 0 ? " " + counts : "");
      view.tone = "err";
      view.lockedText = "⛔ " + message;
      listLocked();
      view.start = "retry";
      // Part of the source may be gone already: the undo brings it back from the copy.
      view.undo = !run.undoing && run.canUndo;
      return view;
    case "done":
      view.stageText = "✓ " + message;
      view.tone = "ok";
      view.bar = 1;
      view.success = true;
      view.rescan = true;
      view.undo = !run.undoing && run.canUndo;
      return view;
    default: {
      // error, aborted
      view.stageText = (u.stage === "aborted" ? "⏹ " : "⛔ ") + message;
      view.tone = u.stage === "aborted" ? "" : "err";
      if (u.locked.length) {
        listLocked();
        view.start = "retry";
      } else {
        const final = u.stage === "error" && /不可迁移|系统目录|盘根/.test(u.message);
        view.start = final ? "disabled" : "retry";
      }
      return view;
    }
  }
}
