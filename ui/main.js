// The page's frame and data spine: page-wide state, the feed (the only gateway to the
// native side), the status line, the view switch and the start-up sequence.

import { bridge } from "./bridge.js";
import { fmt } from "./format.js";
import { dlNativeText, dlText } from "./i18n.js";
import { THISPC, pathStyleNamed, scopeKey as scopeKeyOf } from "./path-style.js";

/**
 * @typedef {object} StoreNode
 * @property {string} n display name
 * @property {string} p full path as first received
 * @property {number} s logical size in bytes
 * @property {number} [al] allocated bytes on disk
 * @property {boolean} f a file
 * @property {StoreNode[]} c children in the order they became known
 * @property {boolean} done totals are final
 * @property {boolean} [summarized]
 * @property {boolean} [dup]
 * @property {boolean} [cloud]
 * @property {boolean} [denied]
 */

/**
 * @typedef {object} VolumeInfo
 * @property {string} mount
 * @property {string} label
 * @property {string} fs
 * @property {number} free_bytes
 * @property {number} total_bytes
 */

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

/** @typedef {"" | "scanning" | "done" | "err"} StatusClass */
/** @typedef {"treemap" | "list" | "files" | "types" | "diff"} ViewName */

export const style = pathStyleNamed(bridge.hostInfo?.pathStyle);
export { THISPC };
/** The native side's own large-file threshold (files below it are not sent as entries). */
export const BIG_FILE_MIN = 10 * 1024 * 1024;
export const MAX_SCOPES = 2;
export const PRI_MAX = 1;

/** Page-wide state, shared by every part of the page. */
export const state = {
  /** @type {Map<string, StoreNode>} key of the path → node */
  store: new Map(),
  /** @type {Map<string, StoreNode>} key of the path → node of each file */
  fileIndex: new Map(),
  /** @type {string[]} */
  ROOTS: [style.defaultRoot],
  /** @type {string} */
  curPath: style.defaultRoot,
  /** @type {{ name: string, path: string }[]} */
  stack: [],
  /** @type {Set<string>} */
  expanded: new Set(),
  /** @type {Set<string>} */
  deniedSeen: new Set(),
  volUsed: 0,
  volTotal: 0,
  scanning: false,
  scanPending: false,
  currentScanId: 0,
  /** @type {unknown} */
  scanProgress: null,
  localScanning: false,
  localStopPending: false,
  scanT0: 0,
  lastScanSecs: 0,
  watchActive: false,
  watchChanges: 0,
  /** @type {Map<string, number>} */
  scopeAt: new Map(),
  /** @type {string[]} */
  scopeOrder: [],
  /** @type {Map<string, string[]>} */
  scopeRoots: new Map(),
  /** @type {string[]} */
  priQueue: [],
  /** @type {Set<string>} */
  priQueued: new Set(),
  /** @type {string[]} */
  priInflight: [],
  lastStatusMsg: "就绪",
  /** @type {StatusClass} */
  lastStatusCls: "",
  /** @type {VolumeInfo[]} */
  drivesCache: [],
  dirty: false,
  /** @type {ViewName} */
  view: "treemap",
};

/** @returns {string} */
export function ROOT() {
  return state.ROOTS[0] ?? style.defaultRoot;
}

// ---- shared page functions ----

/**
 * Allocated size of a node: its al, else its logical size; 0 for no node.
 * @param {StoreNode | null | undefined} node
 */
export function alOf(node) {
  if (!node) return 0;
  return node.al ?? node.s;
}

/** @param {string} path */
export function keyOf(path) {
  return style.key(path);
}

/** @param {string} path */
export function parentPathOf(path) {
  return style.parentOf(path);
}

/**
 * @param {string} path
 * @param {string} root
 */
export function pathWithin(path, root) {
  return style.pathWithin(path, root);
}

/** @param {string} path */
export function inScope(path) {
  return state.ROOTS.some((r) => pathWithin(path, r));
}

/** Key of the current scope. */
export function scopeKey() {
  return scopeKeyOf(style, state.ROOTS.length ? state.ROOTS : [style.defaultRoot]);
}

export function scopeLabel() {
  return state.ROOTS.length > 1 ? dlText("💻 所有磁盘") : ROOT();
}

/**
 * @param {unknown} e
 * @returns {string}
 */
function errText(e) {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : JSON.stringify(e);
}

// ---- elements ----

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
function el(id) {
  const e = document.getElementById(id);
  if (!e) throw new Error("missing element #" + id);
  return e;
}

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

const STATUS_CLASSES = /** @type {const} */ (["scanning", "done", "err"]);

/**
 * @param {string} text
 * @param {StatusClass} [cls]
 */
export function setStatus(text, cls = "") {
  state.lastStatusMsg = text;
  state.lastStatusCls = cls;
  el("status").textContent = text;
  el("status").title = text;
  document.body.classList.remove(...STATUS_CLASSES);
  if (cls) document.body.classList.add(cls);
  if (cls === "err") diagLog("error", text);
}

function updateButtons() {
  const busy = state.scanning || state.localScanning || state.scanPending;
  /** @type {HTMLButtonElement} */ (el("scan-btn")).disabled = busy;
  /** @type {HTMLButtonElement} */ (el("stop-btn")).disabled = !busy;
}

// ---- the feed ----

/** @typedef {(u: MigrateUpdate) => void} MigrateHandler */

function createFeed() {
  let stopping = false;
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
    /** @param {string} root */
    watchStart(root) {
      call("watch_start", { root }).catch(() => {
        state.watchActive = false;
        document.body.classList.remove("watching");
      });
    },
    watchStop() {
      call("watch_stop").catch(ignore);
    },
    /** @param {string} json */
    writeScanCache(json) {
      call("write_scan_cache", { json }).catch(ignore);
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
     * @param {(result: unknown) => void} callback
     */
    migrateCheck(src, destRoot, callback) {
      call("migrate_check", { src, destRoot }).then(callback, (e) => {
        setStatus(dlNativeText(errText(e)), "err");
        callback(null);
      });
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
     * @param {string[]} paths
     * @param {(failed: string[]) => void} callback
     * @param {(progress: unknown) => void} onProgress
     */
    recycleDelete(paths, callback, onProgress) {
      const progress = bridge.createChannel(onProgress);
      call("recycle_delete", { paths, progress })
        .then(
          (v) => callback(Array.isArray(v) ? v.map(String) : []),
          () => callback([...paths]),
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
    showWindow() {
      call("show_window").catch(ignore);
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

// ---- scans ----

/**
 * @param {string[]} roots
 * @param {boolean} full
 */
export function startScanRoots(roots, full) {
  if (state.scanning || state.localScanning || state.scanPending) {
    setStatus(dlText("已有扫描在进行，请先等它结束或点击「停止」"), "scanning");
    return;
  }
  feed.start(roots, full);
  diagLog("info", "开始扫描: " + roots.join(","));
}

/**
 * A root measured without per-directory detail asks for a detailed scan.
 * @param {string[]} roots
 */
export function needsDetailedScan(roots) {
  return roots.some((r) => state.store.get(keyOf(r))?.summarized === true);
}

function onStart() {
  startScanRoots([...state.ROOTS], needsDetailedScan(state.ROOTS));
}

function onStop() {
  setStatus(dlText("正在停止扫描…"), "scanning");
  if (state.localScanning) {
    state.localStopPending = true;
    clearPriority();
  }
  feed.stop();
}

/**
 * @param {string[]} roots
 */
function beginScanUI(roots) {
  if (roots.length) state.ROOTS = [...roots];
  state.curPath = state.ROOTS.length > 1 ? THISPC : ROOT();
  state.volUsed = 0;
  state.volTotal = 0;
  syncPathControls();
  state.scanning = true;
  state.scanT0 = performance.now();
  updateButtons();
  setStatus(dlText("后台扫描中…"), "scanning");
  loadDrives();
  render();
}

/** @param {unknown} payload */
function onScanStarted(payload) {
  const p = /** @type {{ scanId?: number, roots?: unknown, byAi?: boolean }} */ (payload ?? {});
  state.scanPending = false;
  state.currentScanId = p.scanId ?? 0;
  state.scanProgress = null;
  beginScanUI(Array.isArray(p.roots) ? p.roots.map(String) : []);
  if (p.byAi) setStatus(dlText("AI 发起的后台扫描中…"), "scanning");
}

/** @param {unknown} payload */
function onScanProgress(payload) {
  const p = /** @type {{ scanId?: number, progress?: unknown }} */ (payload ?? {});
  if (!state.scanning || p.scanId !== state.currentScanId) return;
  state.scanProgress = p.progress ?? null;
  markDirty();
}

/** @param {unknown} payload */
function onScanFinished(payload) {
  const text = typeof payload === "string" && payload !== "" ? payload : "完成";
  const completed = text.startsWith("扫描完成");
  setStatus(dlNativeText(text), completed ? "done" : "err");
  state.scanning = false;
  state.lastScanSecs = (performance.now() - state.scanT0) / 1000;
  updateButtons();
  if (!completed) return;
  state.scopeAt.set(scopeKey(), Date.now());
  diagLog("info", text + "（roots=" + state.ROOTS.join(",") + "）");
}

// ---- views and rendering ----

/** @type {Record<ViewName, string>} */
const VIEW_HINTS = {
  treemap: "单击展开/收起 · 双击进入 · 右键更多操作",
  list: "双击进入目录 · 单击表头排序 · 右键更多操作",
  files: "双击定位所在目录 · 「定位」在资源管理器中选中 · 顶部可按名称搜索（含目录）",
  types: "单击类型行 → 查看该扩展名的全部大文件",
  diff: "上次扫描 vs 本次：增长/新增最大的目录（重扫两次后可用）",
};

/** @param {string} v */
function isView(v) {
  return Object.hasOwn(VIEW_HINTS, v);
}

/** @param {ViewName} view */
export function setView(view) {
  state.view = view;
  document.body.dataset.view = view;
  for (const b of el("views").querySelectorAll("button[data-view]")) {
    b.classList.toggle("on", /** @type {HTMLElement} */ (b).dataset.view === view);
  }
  el("wait").hidden = true;
  el("foot-hint").textContent = dlText(VIEW_HINTS[view]);
  render();
}

export function markDirty() {
  state.dirty = true;
}

/** Draws the active view now. */
export function render() {
  state.dirty = false;
  if (!state.curPath) return;
  const node = state.store.get(keyOf(state.curPath));
  if (!node) {
    renderEmpty();
    return;
  }
  el("wait").hidden = true;
}

/** The scope has no data yet. */
function renderEmpty() {
  const label = scopeLabel();
  const bar = el("bar");
  const head = document.createElement("b");
  head.textContent = label + dlText(" · 尚未扫描");
  bar.replaceChildren(head);

  /** @type {(string | HTMLElement)[]} */
  const parts = [];
  if (state.volTotal > 0) parts.push(dlText("卷总容量 ") + fmt(state.volTotal));
  if (state.volUsed > 0) parts.push(dlText("卷已用 ") + fmt(state.volUsed));
  const hint = document.createElement("span");
  hint.className = "muted";
  hint.textContent = dlText("尚未扫描 · 点「开始扫描」开始");
  parts.push(hint);
  const summary = el("summary");
  summary.replaceChildren();
  parts.forEach((p, i) => {
    if (i) summary.append(" · ");
    summary.append(p);
  });

  el("foot-stats").textContent = dlText("当前 ") + label + dlText(" · 尚未扫描");

  const wait = el("wait");
  const icon = el("wait-icon");
  icon.className = "glyph";
  icon.textContent = "🗂️";
  el("wait-text").textContent = label + dlText(" 还没有扫描记录 —— 点上方「开始扫描」开始");
  wait.hidden = false;
}

let lastTimedRender = 0;

// Draw at most every 120 ms, and while scans or live watch stream changes about every 800 ms.
function renderTick() {
  if (!state.dirty) return;
  const busy = state.scanning || state.localScanning || state.watchActive;
  const now = performance.now();
  if (busy && now - lastTimedRender < 800) return;
  lastTimedRender = now;
  try {
    render();
  } catch (e) {
    diagLog("error", "render: " + errText(e));
    setStatus(dlText("渲染异常：") + errText(e), "err");
  }
}

// ---- drive select and path field ----

/**
 * Fills the drive select with the listed volumes.
 */
export function loadDrives() {
  feed.listVolumes((all) => {
    const vols = all.filter((v) => typeof v?.mount === "string" && style.isLocalDrivePath(v.mount));
    if (!vols.length) return;
    state.drivesCache = vols;
    const select = /** @type {HTMLSelectElement} */ (el("root-drives"));
    select.replaceChildren(
      ...vols.map((v) => {
        const label = v.label ? " " + v.label : "";
        return new Option(`${v.mount}${label} · ${dlText("剩余")} ${fmt(v.free_bytes)}`, v.mount);
      }),
    );
    syncPathControls();
    updateVolumeFigures();
  });
}

function mounts() {
  return state.drivesCache.map((v) => v.mount);
}

/** Used and total bytes of the volumes under the scope. */
function updateVolumeFigures() {
  const roots = state.ROOTS.length ? state.ROOTS : [style.defaultRoot];
  const wanted = new Set(roots.map((r) => keyOf(style.volumeRoot(r, mounts()))));
  let used = 0;
  let total = 0;
  let hit = false;
  for (const v of state.drivesCache) {
    if (!wanted.has(keyOf(v.mount))) continue;
    hit = true;
    used += Math.max(0, v.total_bytes - v.free_bytes);
    total += v.total_bytes;
  }
  if (!hit) return;
  state.volUsed = used;
  state.volTotal = total;
  markDirty();
}

/** Shows the current location in the drive select and the path field. */
export function syncPathControls() {
  const select = /** @type {HTMLSelectElement} */ (el("root-drives"));
  const input = /** @type {HTMLInputElement} */ (el("root-input"));
  const atPc = state.curPath === THISPC;
  const want = atPc ? THISPC : style.volumeRoot(state.curPath, mounts()) || state.curPath;
  if (![...select.options].some((o) => o.value === want)) {
    select.append(new Option(atPc ? dlText("全部磁盘") : want, want));
  }
  select.value = want;
  input.disabled = atPc;
  input.value = atPc ? "" : state.curPath.slice(want.length).replace(/^[\\/]+/, "");
  input.title = atPc ? dlText("全部磁盘") : state.curPath;
}

// ---- splash ----

function hideSplash() {
  const splash = document.getElementById("splash");
  if (splash) {
    el("sp-hint").textContent = dlText("就绪");
    splash.classList.add("hide");
    setTimeout(() => splash.remove(), 500);
  }
  // The window was created hidden so that the user never sees it empty.
  feed.showWindow();
}

// ---- start-up ----

function installErrorHooks() {
  window.addEventListener("error", (ev) => {
    diagLog("error", `JS 异常: ${ev.message} @ ${ev.filename}:${ev.lineno}`);
  });
  window.addEventListener("unhandledrejection", (ev) => {
    const r = ev.reason;
    const text = r instanceof Error ? (r.stack ?? r.message) : errText(r);
    diagLog("error", "未处理的 Promise 拒绝: " + String(text).slice(0, 300));
  });
}

function wireControls() {
  for (const b of el("views").querySelectorAll("button[data-view]")) {
    b.addEventListener("click", () => {
      const v = /** @type {HTMLElement} */ (b).dataset.view ?? "";
      if (isView(v)) setView(/** @type {ViewName} */ (v));
    });
  }
  el("scan-btn").addEventListener("click", onStart);
  el("stop-btn").addEventListener("click", onStop);
  // Switching the scope from these controls comes with scopes; until then they follow the page.
  el("root-drives").addEventListener("change", syncPathControls);
  el("root-input").addEventListener("change", syncPathControls);
  el("foot-about").addEventListener("click", (ev) => ev.preventDefault());
  // Drives come and go while the window is in the background.
  window.addEventListener("focus", loadDrives);
}

function listenToNative() {
  feed.on("scan-started", onScanStarted);
  feed.on("scan-progress", onScanProgress);
  feed.on("scan-finished", onScanFinished);
  feed.on("migrate-update", (u) => feed.migrateHandler?.(/** @type {MigrateUpdate} */ (u)));
}

function start() {
  installErrorHooks();
  state.ROOTS = [style.defaultRoot];
  state.curPath = style.defaultRoot;
  listenToNative();
  setView("treemap");

  if (bridge.hostInfo) {
    diagLog("info", "启动");
    feed.diagReport((report) => {
      if (!report?.lastAbnormal) return;
      diagLog("warn", `检测到上次会话异常退出（panic ${report.panics ?? 0} 次）`);
      setTimeout(() => setStatus(dlText("⚠ 上次会话异常退出——可在「关于」面板带日志反馈"), "err"), 2600);
    });
    // Restoring the last scan and showing stored proposals need the store and the panel;
    // the calls are made now so that a missing command degrades to "nothing stored".
    feed.readScanCache("current", () => {});
    feed.aiProposalGet(() => {});
  }

  wireControls();
  syncPathControls();
  loadDrives();
  setInterval(renderTick, 120);
  setTimeout(hideSplash, 350);
}

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", start, { once: true });
} else {
  start();
}
