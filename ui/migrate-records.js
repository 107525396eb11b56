// The finished migrations, listed where the user finds them days later (the footer's
// "迁移记录"), newest first, each with its undo. The undo itself runs in the migration dialog,
// which shows its progress as for any run.

import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { MOVED_ICON } from "./migrate-history.js";
import { formatDateTime, groupDigits } from "./page-locale.js";
import { el, make, state } from "./state.js";

/** @typedef {import("./migrate-history.js").FinishedMigration} FinishedMigration */

/**
 * @typedef {object} RecordsDeps
 * @property {(m: FinishedMigration) => void} openUndo opens the migration dialog to take one back
 * @property {() => boolean} migrationRunning a migration or undo runs in the page
 */

/** @param {RecordsDeps} deps */
export function createMigrateRecords(deps) {
  const mask = () => el("mh-mask");
  const isOpen = () => !mask().hidden;

  /** @param {FinishedMigration} m */
  function row(m) {
    const r = make("div", "mh-row");
    const where = make("div", "mh-where");
    const src = make("div", "mh-src mono", MOVED_ICON + " " + m.src);
    src.title = m.src;
    const dest = make("div", "mh-dest mono", "→ " + m.dest);
    dest.title = m.dest;
    const facts = [fmt(m.bytes), groupDigits(m.files) + dlText(" 个文件")];
    if (m.timeMs) facts.unshift(formatDateTime(m.timeMs));
    where.append(src, dest, make("div", "mh-facts", facts.join(" · ")));
    const undo = make("button", "small", dlText("↩ 撤销迁移"));
    undo.type = "button";
    undo.disabled = deps.migrationRunning();
    undo.addEventListener("click", () => {
      if (deps.migrationRunning()) return;
      close();
      deps.openUndo(m);
    });
    r.append(where, undo);
    return r;
  }

  /** Draws the list anew from the last history the page has. */
  function fill() {
    const finished = state.migrations.finished;
    el("mh-count").textContent = finished.length ? "（" + groupDigits(finished.length) + "）" : "";
    const list = el("mh-list");
    if (!finished.length) {
      list.replaceChildren(make("div", "mh-empty", dlText("还没有已完成的迁移")));
      return;
    }
    list.replaceChildren(...[...finished].reverse().map(row));
  }

  function open() {
    fill();
    mask().hidden = false;
    /** @type {HTMLButtonElement} */ (el("mh-close")).focus();
  }

  function close() {
    mask().hidden = true;
  }

  /** The history changed (a run ended): an open list follows. */
  function refresh() {
    if (isOpen()) fill();
  }

  function wire() {
    el("mh-close").addEventListener("click", close);
    el("mh-x").addEventListener("click", close);
    mask().addEventListener("click", (ev) => {
      if (ev.target === ev.currentTarget) close();
    });
    mask().addEventListener("keydown", (ev) => {
      if (ev.key === "Escape") close();
    });
    el("foot-migrations").addEventListener("click", (ev) => {
      ev.preventDefault();
      open();
    });
  }

  return { open, close, refresh, wire };
}
