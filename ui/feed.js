// The feed: the page's only gateway to the native side. Each operation invokes one command
// and handles its failure itself, so no failure is thrown into the page. Also the status
// line, the Start/Stop buttons, the diagnostic log and the priority rescans that the feed
// drives.

import { bridge } from "./bridge.js";
import { dlNativeText, dlText } from "./i18n.js";
import { historyOf } from "./migrate-history.js";
import { PRI_MAX, el, errText, hooks, keyOf, state } from "./state.js";

/** @typedef {import("./state.js").StatusClass} StatusClass */
/** @typedef {import("./scopes.js").VolumeInfo} VolumeInfo */
/** @typedef {import("./migrate-history.js").MigrationHistory} MigrationHistory */

/**
 * @typedef {object} MigrateUpdate
 * @property {string} stage
 * @property {number} bytes_done
 * @property {number} bytes_total
 * @property {number} files_done
 * @property {number} files_total
 * @property {string} current
 * @property {string[]} locked
 * @property {string} message
 */

/**
 * @typedef {object} DiagReport
 * @property {boolean} lastAbnormal
 * @property {number} panics
 * @property {string} version
 * @property {string} os
 * @property {string} prevTail
 * @property {string} curTail
 */

// ---- diagnostic log and status line ----

let lastLogAt = -Infinity;

/**
 * Writes to the session log (host only). Bursts are thinned: anything but an error is
 * dropped within 500 ms of the previous entry.
 * @param {"info" | "warn" | "error"} level
 * @param {string} msg
 */
export function diagLog(level, msg) {
  if (!bridge.hostInfo) return;
  const now = performance.now();
  if (level !== "error" && now - lastLogAt < 500) return;
  lastLogAt = now;
  feed.appLog(level, msg);
}

const STATUS_CLASSES = /** @type {const} */ (["scanning", "done", "warn", "err"]);

let statusWriteCount = 0;

/**
 * @param {string} text
 * @param {StatusClass} cls
 */
function showStatus(text, cls) {
  state.lastStatusMsg = text;
  state.lastStatusCls = cls;
  el("status").textContent = text;
  el("status").title = text;
  document.body.classList.remove(...STATUS_CLASSES);
  if (cls) document.body.classList.add(cls);
}

/**
 * @param {string} text
 * @param {StatusClass} [cls]
 */
export function setStatus(text, cls = "") {
  statusWriteCount++;
  showStatus(text, cls);
  if (cls === "err") diagLog("error", text);
}

/**
 * Puts back a status shown earlier, which was logged when it was first set.
 * @param {string} text
 * @param {StatusClass} cls
 */
export function restoreStatus(text, cls) {
  statusWriteCount++;
  showStatus(text, cls);
}

/** How many statuses were set so far: tells whether one was set since a moment. */
export function statusWrites() {
  return statusWriteCount;
}

export function updateButtons() {
  const busy = state.scanning || state.localScanning || state.scanPending;
  /** @type {HTMLButtonElement} */ (el("scan-btn")).disabled = busy;
  /** @type {HTMLButtonElement} */ (el("rescan-btn")).disabled = busy;
  /** @type {HTMLButtonElement} */ (el("stop-btn")).disabled = !busy;
}

// ---- the feed ----

/** @typedef {(u: MigrateUpdate) => void} MigrateHandler */

function createFeed() {
  let stopping = false;
  // Settles once every watch command sent so far is answered. Watch commands go out one
  // group after another, so that a stop never overtakes a start still registering a tree.
  /** @type {Promise<unknown>} */
  let watchCalls = Promise.resolve();
  /** @type {MigrateHandler | null} */
  let migrateHandler = null;

  /**
   * @param {string} cmd
   * @param {Record<string, unknown>} [args]
   */
  const call = (cmd, args) => bridge.invoke(cmd, args);
  const ignore = () => {};

  /** @param {string} message */
  const migrateFailed = (message) =>
    migrateHandler?.({
      stage: "error",
      message,
      locked: [],
      bytes_done: 0,
      bytes_total: 0,
      files_done: 0,
      files_total: 0,
      current: "",
    });

  return {
    get stopping() {
      return stopping;
    },
    /** The single receiver of migrate-update events; whoever starts a run installs it. */
    get migrateHandler() {
      return migrateHandler;
    },
    set migrateHandler(h) {
      migrateHandler = h;
    },

    /**
     * @param {string[]} roots
     * @param {boolean} full
     */
    start(roots, full) {
      stopping = false;
      state.scanPending = true;
      updateButtons();
      setStatus(dlText("准备后台扫描…"), "scanning");
      call("scan_start", { roots, full }).then(
        () => {
          // Stop was pressed while the start was on its way.
          if (stopping && (state.scanning || state.scanPending)) call("scan_stop").catch(ignore);
        },
        (e) => {
          state.scanPending = false;
          updateButtons();
          if (!state.scanning) setStatus(dlNativeText(errText(e)), "err");
        },
      );
    },
    stop() {
      stopping = true;
      call("scan_stop").catch(ignore);
    },
    /**
     * A directory's own entries, the largest first (an extension command).
     * @param {string} path
     * @returns {Promise<unknown>}
     */
    listDirectory(path) {
      return call("list_directory", { path });
    },
    /** @param {(running: boolean) => void} callback whether a full scan runs now */
    scanStatus(callback) {
      call("scan_status").then((running) => callback(running === true), ignore);
    },
    /**
     * The stored full-speed choice (an extension command); false when it cannot be had.
     * @param {(enabled: boolean) => void} callback
     */
    fullSpeed(callback) {
      call("scan_get_full_speed").then(
        (v) => callback(v === true),
        () => callback(false),
      );
    },
    /**
     * The directory given on the command line, answered once (an extension command); null
     * when there is none or it cannot be had.
     * @param {(path: string | null) => void} callback
     */
    startScope(callback) {
      call("start_scope").then(
        (v) => callback(typeof v === "string" && v !== "" ? v : null),
        () => callback(null),
      );
    },
    /**
     * Scans never sleep for other work while this is on; the native side keeps the choice.
     * @param {boolean} enabled
     */
    setFullSpeed(enabled) {
      call("scan_set_full_speed", { enabled }).catch((e) => setStatus(dlNativeText(errText(e)), "err"));
    },
    /**
     * @param {string} path
     * @param {boolean} select
     */
    open(path, select) {
      call("open_in_explorer", { path, select }).catch((e) => setStatus(dlNativeText(errText(e)), "err"));
    },
    /** @param {string} path */
    shellContextMenu(path) {
      call("shell_context_menu", { path }).catch((e) =>
        setStatus(dlText("调出系统右键菜单失败：") + errText(e).slice(0, 80), "err"),
      );
    },
    /** @param {(volumes: VolumeInfo[]) => void} callback */
    listVolumes(callback) {
      call("list_volumes").then(
        (v) => callback(Array.isArray(v) ? /** @type {VolumeInfo[]} */ (v) : []),
        () => callback([]),
      );
    },
    /** @param {string} path */
    scanPriority(path) {
      call("scan_priority", { path }).catch(() => completePriority(path));
    },
    /** @param {string} path */
    scanRefresh(path) {
      call("scan_refresh", { path }).catch((e) => setStatus(dlNativeText(errText(e)), "err"));
    },
    /**
     * Starts one watch per root, all at once; `failed` gets the native reason of each root
     * that cannot be watched.
     * @param {readonly string[]} roots
     * @param {(reason: string) => void} failed
     */
    watchStart(roots, failed) {
      watchCalls = watchCalls.then(() =>
        Promise.allSettled(
          roots.map((root) => call("watch_start", { root }).catch((e) => failed(errText(e)))),
        ),
      );
    },
    watchStop() {
      watchCalls = watchCalls.then(() => call("watch_stop").catch(ignore));
    },
    /** @param {string} json */
    writeScanCache(json) {
      // A written cache moves the one before it into place as the history baseline.
      call("write_scan_cache", { json }).then(() => hooks.scanCacheWritten(), ignore);
    },
    /**
     * @param {"current" | "prev"} which
     * @param {(text: string | null) => void} callback
     */
    readScanCache(which, callback) {
      call("read_scan_cache", { which }).then(
        (t) => callback(typeof t === "string" ? t : null),
        () => callback(null),
      );
    },
    /** @param {string} json */
    aiSnapshot(json) {
      call("ai_snapshot", { json }).catch(ignore);
    },
    /** @param {(info: { port: number, token: string, enabled: boolean } | null) => void} callback */
    aiChannelInfo(callback) {
      call("ai_channel_info").then(
        (v) => callback(v && typeof v === "object" ? /** @type {any} */ (v) : null),
        () => callback(null),
      );
    },
    /** @param {boolean} enabled */
    aiChannelSetEnabled(enabled) {
      call("ai_channel_set_enabled", { enabled }).catch(ignore);
    },
    /** @param {() => void} callback */
    aiChannelRotateToken(callback) {
      call("ai_channel_reset_token").then(
        () => callback(),
        () => callback(),
      );
    },
    /** @param {(proposals: unknown[] | null) => void} callback */
    aiProposalGet(callback) {
      call("ai_proposal_get").then(
        (v) => callback(Array.isArray(v) ? v : null),
        () => callback(null),
      );
    },
    /**
     * @param {string} id
     * @param {string} status
     * @param {unknown} results
     */
    aiProposalResult(id, status, results) {
      call("ai_proposal_result", { id, status, results }).catch(ignore);
    },
    /**
     * @param {string} src
     * @param {string} destRoot
     * @param {(result: unknown, failure?: string) => void} callback null and the failure's
     *   text when the check could not run
     */
    migrateCheck(src, destRoot, callback) {
      call("migrate_check", { src, destRoot }).then(callback, (e) => callback(null, errText(e)));
    },
    /**
     * @param {string} src
     * @param {string} destRoot
     */
    migrateStart(src, destRoot) {
      call("migrate_start", { src, destRoot }).catch((e) => migrateFailed(errText(e)));
    },
    migrateStop() {
      call("migrate_stop").catch(ignore);
    },
    /**
     * @param {string} src
     * @param {string} destRoot
     */
    migrateUndo(src, destRoot) {
      call("migrate_undo", { src, destRoot }).catch((e) => migrateFailed(errText(e)));
    },
    /**
     * The migrations the native side has journalled (an extension command); null when it
     * cannot be had.
     * @param {(history: MigrationHistory | null) => void} callback
     */
    migrateHistory(callback) {
      call("migrate_history").then(
        (v) => callback(historyOf(v)),
        () => callback(null),
      );
    },
    /**
     * @param {string[]} paths
     * @param {(failed: string[], reason?: string) => void} callback the paths that stayed;
     *   with a reason when the whole call was refused (nothing moved)
     * @param {(progress: unknown) => void} onProgress
     */
    recycleDelete(paths, callback, onProgress) {
      const progress = bridge.createChannel(onProgress);
      call("recycle_delete", { paths, progress })
        .then(
          (v) => callback(Array.isArray(v) ? v.map(String) : []),
          (e) => callback([...paths], errText(e)),
        )
        .finally(() => progress.close());
    },
    /**
     * @param {string} level
     * @param {string} msg
     */
    appLog(level, msg) {
      call("app_log", { level, msg }).catch(ignore);
    },
    /** @param {(report: DiagReport | null) => void} callback */
    diagReport(callback) {
      call("diag_report").then(
        (v) => callback(v && typeof v === "object" ? /** @type {DiagReport} */ (v) : null),
        () => callback(null),
      );
    },
    /**
     * Writes an export where the save dialog put it.
     * @param {string} path
     * @param {string} contents
     */
    saveTextFile(path, contents) {
      call("save_text_file", { path, contents }).then(
        () => setStatus(dlText("已导出：") + path, "done"),
        (e) => setStatus(dlText("导出失败：") + dlNativeText(errText(e)), "err"),
      );
    },
    /**
     * The host's save dialog; the callback gets the chosen path, or null when the user
     * cancelled or the dialog failed (a failure also shows in the status line).
     * @param {{ title: string, defaultName: string, filters: { name: string, extensions: string[] }[] }} options
     * @param {(path: string | null) => void} callback
     */
    saveDialog(options, callback) {
      bridge.hostOperation("dialog.save", options).then(
        (p) => callback(typeof p === "string" && p !== "" ? p : null),
        (e) => {
          setStatus(dlText("导出失败：") + errText(e), "err");
          callback(null);
        },
      );
    },
    /**
     * The host's folder chooser; the callback gets the chosen folder, or null when cancelled.
     * @param {string} title
     * @param {(path: string | null) => void} callback
     */
    folderDialog(title, callback) {
      bridge.hostOperation("dialog.folder", { title }).then(
        (p) => callback(typeof p === "string" && p !== "" ? p : null),
        (e) => {
          setStatus(dlNativeText(errText(e)), "err");
          callback(null);
        },
      );
    },
    showWindow() {
      call("show_window").catch(ignore);
    },
    /**
     * Asks the updater for a newer version: null for none, else what the host tells of it.
     * @param {number} timeoutMs
     * @returns {Promise<unknown>}
     */
    updateCheck(timeoutMs) {
      return bridge.hostOperation("update.check", { timeoutMs });
    },
    /**
     * Downloads and installs the newer version; the updater's progress messages go to
     * onProgress. Settles once the new version is in place.
     * @param {(message: unknown) => void} onProgress
     * @returns {Promise<unknown>}
     */
    updateInstall(onProgress) {
      const channel = bridge.createChannel(onProgress);
      // Host operations name a channel by its id.
      return bridge.hostOperation("update.install", { channel: channel.id }).finally(() => channel.close());
    },
    /**
     * Starts the installed version without taking the focus, or plainly when that fails.
     * Rejects only when neither could start it.
     * @returns {Promise<unknown>}
     */
    relaunch() {
      return call("relaunch_no_focus").catch(() => bridge.hostOperation("process.restart"));
    },
    /**
     * Posts feedback to the product's feedback service; resolves to its {status, body}.
     * @param {import("./feedback.js").FeedbackDocument} document
     * @returns {Promise<unknown>}
     */
    feedbackSubmit(document) {
      return bridge.hostOperation("feedback.submit", { document });
    },
    /**
     * The diagnostic report as a promise; null when it cannot be had.
     * @returns {Promise<DiagReport | null>}
     */
    diagReportNow() {
      return call("diag_report").then(
        (v) => (v && typeof v === "object" ? /** @type {DiagReport} */ (v) : null),
        () => null,
      );
    },
    /**
     * @param {string} name
     * @param {(payload: unknown) => void} handler
     */
    on(name, handler) {
      return bridge.listen(name, handler);
    },
  };
}

export const feed = createFeed();

// ---- priority rescans ----

/** @param {string} path */
export function queuePriority(path) {
  const k = keyOf(path);
  if (state.priQueued.has(k)) return;
  state.priQueued.add(k);
  state.priQueue.push(path);
  pumpPriority();
}

/** @param {string} path */
export function completePriority(path) {
  const k = keyOf(path);
  const i = state.priInflight.findIndex((p) => keyOf(p) === k);
  if (i >= 0) state.priInflight.splice(i, 1);
  state.priQueued.delete(k);
  pumpPriority();
}

function pumpPriority() {
  while (state.priInflight.length < PRI_MAX && state.priQueue.length) {
    const next = /** @type {string} */ (state.priQueue.shift());
    state.priInflight.push(next);
    feed.scanPriority(next);
  }
}

export function clearPriority() {
  state.priQueue.length = 0;
  state.priQueued.clear();
  state.priInflight.length = 0;
}
