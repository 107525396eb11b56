// Asking the updater whether a newer version exists, manually from the app bar or on a
// timer. What it shows goes through the functions it is given, so that it runs without a
// page: a manual check says what came of it, an automatic one only ever offers an update.

import { firstChars, plainVersion } from "./diag-report.js";
import { dlText } from "./i18n.js";

/** @typedef {import("./state.js").StatusClass} StatusClass */

/** How long the updater may take to answer. */
export const CHECK_TIMEOUT_MS = 15_000;
/** The first automatic check, after start-up, and the pause between the later ones. */
export const FIRST_CHECK_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 4 * 60 * 60 * 1000;

/**
 * @typedef {object} UpdateInfo
 * @property {string} version the newer version, without a leading "v"
 * @property {string} currentVersion
 * @property {string} notes as the release gives them
 * @property {string} date
 * @property {boolean} managed the installation belongs to a package manager, which updates it
 */

/** @param {unknown} e */
function textOf(e) {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : JSON.stringify(e);
}

/** @param {unknown} v */
const str = (v) => (typeof v === "string" ? v : "");

/**
 * The updater's answer: null for no newer version, else the version on offer. An answer of
 * another shape is a failure of the check.
 * @param {unknown} reply
 * @returns {UpdateInfo | null}
 */
export function updateOf(reply) {
  if (reply === null || reply === undefined) return null;
  const r = typeof reply === "object" ? /** @type {Record<string, unknown>} */ (reply) : null;
  const version = plainVersion(str(r?.version));
  if (!r || version === "") throw "更新检查的应答格式不对";
  return {
    version,
    currentVersion: plainVersion(str(r.currentVersion)),
    notes: str(r.notes),
    date: str(r.date),
    managed: r.managed === true,
  };
}

/**
 * The notes shown in the update dialog.
 * @param {UpdateInfo} info
 */
export function releaseNotes(info) {
  return info.notes.trim() || dlText("性能优化与问题修复。");
}

/**
 * @typedef {object} UpdateCheckDeps
 * @property {boolean} inHost
 * @property {boolean} configured the build has an update source
 * @property {(timeoutMs: number) => Promise<unknown>} ask the updater's check
 * @property {() => boolean} installing
 * @property {(text: string, cls: StatusClass) => void} flash shows a status for a moment
 * @property {(checking: boolean) => void} showChecking the app-bar button while a manual check runs
 * @property {(level: "info" | "warn" | "error", msg: string) => void} log
 * @property {(info: UpdateInfo) => void} offer opens the update dialog
 */

/** @param {UpdateCheckDeps} deps */
export function createUpdateCheck(deps) {
  let checking = false;

  /**
   * @param {boolean} manual pressed by the user, who is told what came of it
   * @returns {Promise<void>}
   */
  async function checkForUpdate(manual) {
    if (!deps.inHost || checking || deps.installing()) {
      if (manual) deps.flash(dlText("正在检查中…"), "");
      return;
    }
    if (!deps.configured) {
      if (manual) deps.flash(dlText("此版本未配置更新源"), "warn");
      return;
    }
    checking = true;
    if (manual) deps.showChecking(true);
    /** @type {UpdateInfo | null} */
    let info;
    try {
      info = updateOf(await deps.ask(CHECK_TIMEOUT_MS));
    } catch (e) {
      const text = textOf(e);
      // An automatic check fails quietly: the user did not ask.
      if (manual) deps.flash(dlText("检查更新失败：") + firstChars(text, 80), "err");
      else deps.log("warn", "自动检查更新失败: " + firstChars(text, 300));
      return;
    } finally {
      checking = false;
      if (manual) deps.showChecking(false);
    }
    if (!info) {
      if (manual) deps.flash(dlText("✓ 已是最新版本"), "done");
      return;
    }
    deps.log("info", `发现新版本 v${info.version}（current=${info.currentVersion}）`);
    deps.offer(info);
  }

  return {
    checkForUpdate,
    get checking() {
      return checking;
    },
  };
}
