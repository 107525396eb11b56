// The proposal panel's labels that are worth testing alone: a proposal's scope, the run
// button's count of what is ticked, the trash confirmation's lines and the session log's.

import { fmt } from "./format.js";
import { dlText } from "./i18n.js";

/** @typedef {import("./proposal-consent.js").TrashSummary} TrashSummary */

/**
 * The scope's label: "C:\+D:\" for drive roots, "/+/home" for mount points; empty for
 * none or "global".
 * @param {string | undefined} scope
 * @param {"windows" | "posix"} styleName
 */
export function scopeLabel(scope, styleName) {
  if (!scope || scope === "global") return "";
  const roots = scope.split(",").filter(Boolean);
  if (styleName === "posix") return roots.join("+");
  return roots.map((r) => r.replace(/\\+$/, "").toUpperCase() + "\\").join("+");
}

/**
 * The run button's text for the ticked items; while pre-checks are pending, how many.
 * @param {number} migrations
 * @param {number} cleanups
 * @param {number} [checking]
 */
export function runLabel(migrations, cleanups, checking = 0) {
  if (checking > 0) return dlText("预检中…还剩 ") + checking + dlText(" 项");
  if (migrations + cleanups === 0) return dlText("执行选中的迁移");
  return (
    dlText("执行选中项（") +
    migrations +
    dlText(" 迁移") +
    (cleanups > 0 ? dlText(" · ") + cleanups + dlText(" 清理") : "") +
    dlText("）")
  );
}

/**
 * The trash confirmation's count and size, and the line for the paths it does not name.
 * @param {TrashSummary} summary
 */
export function trashLines(summary) {
  const { count, bytes, unknown, more } = summary;
  let head = dlText("将移入回收站：") + count;
  if (unknown === count) head += dlText(" 项，大小未知");
  else {
    head += dlText(" 项，共 ") + fmt(bytes);
    if (unknown > 0) head += dlText("（其中 ") + unknown + dlText(" 项大小未知）");
  }
  return { head, more: more > 0 ? dlText("…及另外 ") + more + dlText(" 项") : "" };
}

/**
 * A session log line for what the panel carries out; the log stays in the source language.
 * @param {string} id the proposal
 * @param {string} what e.g. "迁移 /a → /b"
 * @param {string} outcome
 */
export function actionLogLine(id, what, outcome) {
  return "AI 提案 " + id + "：" + what + "：" + outcome;
}
