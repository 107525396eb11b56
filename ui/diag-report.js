// Texts built from the diagnostic report record: the report the user copies or sends, the
// body of a public issue, and the about dialog's line on how the last session ended.
// Characters are counted as code points, as the native side counts its tails, so that a
// cut never splits one.

import { dlText } from "./i18n.js";

/** @typedef {import("./feed.js").DiagReport} DiagReport */

/** Longest issue body before it is cut; the full report is meant for copying. */
export const ISSUE_BODY_MAX = 6000;

/**
 * The first n characters of a text.
 * @param {string} text
 * @param {number} n
 */
export function firstChars(text, n) {
  if (text.length <= n) return text;
  return Array.from(text).slice(0, n).join("");
}

/**
 * The last n characters of a text.
 * @param {string} text
 * @param {number} n
 */
export function lastChars(text, n) {
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(chars.length - n).join("");
}

/** @param {string} text */
function charCount(text) {
  return Array.from(text).length;
}

/**
 * A log tail held to a limit: a longer one keeps its end, marked as shortened.
 * @param {string} tail
 * @param {number} [limit]
 */
export function limitTail(tail, limit) {
  if (limit === undefined || charCount(tail) <= limit) return tail;
  return dlText("…（仅保留近期日志）") + "\n" + lastChars(tail, limit);
}

/**
 * A version as the native side reports it, without a leading "v".
 * @param {string} version
 */
export function plainVersion(version) {
  return String(version ?? "")
    .trim()
    .replace(/^v/i, "");
}

/** @param {unknown} n */
function countOf(n) {
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

/**
 * The diagnostic report as text.
 * @param {DiagReport} report
 * @param {{ tailLimit?: number, note?: boolean }} [options] a limit for each tail; the note
 *   on paths, added for copying and for issues
 * @returns {string}
 */
export function reportText(report, options = {}) {
  const prev = typeof report.prevTail === "string" ? report.prevTail : "";
  const cur = typeof report.curTail === "string" ? report.curTail : "";
  const lines = [
    dlText("Vastmere 诊断报告"),
    dlText("版本: v") + plainVersion(report.version),
    dlText("系统: ") + String(report.os ?? ""),
    dlText("上次会话: ") + (report.lastAbnormal === true ? dlText("异常退出") : dlText("正常")),
    dlText("PANIC 次数: ") + countOf(report.panics),
    "",
    dlText("── 上次会话日志尾部 ──"),
    prev ? limitTail(prev, options.tailLimit) : dlText("（无）"),
    "",
    dlText("── 当前会话日志尾部 ──"),
    cur ? limitTail(cur, options.tailLimit) : dlText("（空）"),
  ];
  if (options.note) {
    lines.push("", dlText("注：日志可能包含本机目录路径，提交到公开仓库前请自行检查删除。"));
  }
  return lines.join("\n");
}

/**
 * The body of a new public issue: the report, cut when longer than an address can carry.
 * @param {string} report
 */
export function issueBody(report) {
  if (charCount(report) <= ISSUE_BODY_MAX) return report;
  return firstChars(report, ISSUE_BODY_MAX) + "\n" + dlText("…（过长截断，可用「复制诊断报告」补充）");
}

/**
 * The about dialog's line on how the last session ended.
 * @param {DiagReport} report
 * @returns {{ text: string, abnormal: boolean }}
 */
export function sessionLine(report) {
  const panics = countOf(report.panics);
  if (report.lastAbnormal === true) {
    return {
      text: dlText("⚠ 上次会话异常退出（panic ") + panics + dlText(" 次）——可带日志反馈帮助定位"),
      abnormal: true,
    };
  }
  let text = dlText("上次会话正常退出 · 本机日志留档 ");
  if (panics > 0) text += dlText("（含 panic ") + panics + dlText(" 次）");
  return { text, abnormal: false };
}
