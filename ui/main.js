// The page's frame and data spine: scans and their events, scopes and their controls, live
// watch, the scan cache, the render cadence and the start-up sequence. The page-wide state
// lives in state.js, the gateway to the native side in feed.js, the tree in store.js.

import { RECONNECTED, hostInfo } from "./bridge.js";
import {
  clearPriority,
  completePriority,
  diagLog,
  feed,
  queuePriority,
  setStatus,
  updateButtons,
} from "./feed.js";
import { LANGUAGE_CHANGE, dlNativeText, dlSourceAt, dlText, startLanguage } from "./i18n.js";
import {
  driveOptions,
  fieldText,
  fmtAgo,
  locationMount,
  pathFromControls,
  rememberScope as rememberScopeIn,
  sameRoots,
  volumeFigures,
} from "./scopes.js";
import {
  BIG_FILE_MIN,
  MAX_SCOPES,
  ROOT,
  THISPC,
  el,
  errText,
  hooks,
  safeLocalStorage,
  inScope,
  keyOf,
  markDirty,
  nodeOf,
  scopeKey,
  scopeRootsNow,
  state,
  style,
} from "./state.js";
import { saveSizeBasis } from "./size-basis.js";
import {
  applyEvent as applyRecord,
  applyListing,
  applyFsBatch as applyChanges,
  buildCacheDoc,
  createRelisting,
  dropScopeData as dropData,
  ensurePcRoot as buildPcRoot,
  noteRelisted,
  propDelta as propagate,
  removeSubtree as removeNodes,
  restoreCacheDoc,
  rootsSummary as sumRoots,
} from "./store.js";
import { snapshotText } from "./ai-snapshot.js";
import { createListViews } from "./listview.js";
import { createMigrateDialog } from "./migrate-dialog.js";
import { movedIndex, recountPlan } from "./migrate-history.js";
import { createMigrateRecords } from "./migrate-records.js";
import { createAiDialog } from "./ai-dialog.js";
import { createAboutDialog } from "./about-dialog.js";
import { UPDATE_BUTTON_ID, createUpdateDialog } from "./update-dialog.js";
import { createProposalPanel } from "./proposal-panel.js";
import { createSummary, deniedInScope } from "./summary.js";
import { createTreemapView } from "./treemap-view.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./store.js").ScanEntry} ScanEntry */
/** @typedef {import("./state.js").ViewName} ViewName */
/** @typedef {import("./state.js").ScanProgress} ScanProgress */
/** @typedef {import("./feed.js").MigrateUpdate} MigrateUpdate */
/** @typedef {import("./migrate-history.js").RunEnd} RunEnd */
/** @typedef {import("./size-basis.js").SizeBasis} SizeBasis */

export {
  clearPriority,
  completePriority,
  deniedInScope,
  diagLog,
  feed,
  hooks,
  markDirty,
  queuePriority,
  setStatus,
  state,
};

// The static labels are registered while they still show the document's own texts.
startLanguage();

// ---- store operations offered to the views ----

/**
 * Applies one scan record. Outside a main scan the records are a refresh's or a priority
 * walk's, which report their own subtree only: the ancestors learn the change from the page.
 * The walk's root comes last with its total, so the ancestors end exact.
 * @param {ScanEntry} rec
 */
export function applyEvent(rec) {
  const node = applyRecord(state, rec, !state.scanning);
  markDirty();
  return node;
}

/** @param {string} path */
export function removeSubtree(path) {
  const totals = removeNodes(state, path);
  markDirty();
  return totals;
}

/**
 * @param {string} path
 * @param {number} delta
 * @param {number} deltaAl
 */
export function propDelta(path, delta, deltaAl) {
  propagate(state, path, delta, deltaAl);
  markDirty();
}

// ---- navigation ----
// The treemap owns navigation, the automatic expansion and the shared context menu.

const treemap = createTreemapView({ render, syncPathControls });
export const { navigate, goUp, openContextMenu, autoExpandView, drillExpand, applyExpandSettings } = treemap;

/**
 * A breadcrumb's target: the stack keeps only what lies above it.
 * @param {string} path
 */
function goToCrumb(path) {
  const at = state.stack.findIndex((e) => keyOf(e.path) === keyOf(path));
  state.stack = at >= 0 ? state.stack.slice(0, at) : [];
  navigate(path, false);
}

const summary = createSummary({ navigate, goUp, goToCrumb, setView });

// The list, the ranking, the type statistics and the history share navigation and the menu.
const lists = createListViews({ render, navigate, goUp, openContextMenu, setView });
export const { openDeniedPanel, refreshDeniedPanel } = summary;

/**
 * A path that is gone from the disk leaves the page's data, its totals with it.
 * @param {string} path
 */
function forgetPath(path) {
  const gone = removeSubtree(path);
  propDelta(path, -gone.s, -gone.al);
}

/**
 * Counts again what a migration or an undo may have changed, so that the figures match the
 * disk without a rescan: each changed place leaves the data and its directory is counted anew.
 * @param {RunEnd} run
 */
function recountAfterRun(run) {
  const plan = recountPlan(style, run, inScope);
  for (const place of plan.forget) {
    forgetPath(place);
    // Its directory's listing showed what lay there before (a link, or none).
    const parent = nodeOf(style.parentOf(place));
    if (parent) parent.listedAt = undefined;
  }
  for (const dir of plan.refresh) refreshAfterChanges(dir);
}

const migrateDialog = createMigrateDialog({
  rescan: () => void onStart(false),
  recount: recountAfterRun,
});
hooks.openMigrate = migrateDialog.openMigrate;

const migrateRecords = createMigrateRecords({
  openUndo: (m) => migrateDialog.openMigrate(m.src, { undo: m }),
  migrationRunning: migrateDialog.isRunning,
});

const aiDialog = createAiDialog({ openMigrate: (path) => hooks.openMigrate?.(path) });
hooks.openAiAssist = (path) => aiDialog.openAiAssist(path);

const proposalPanel = createProposalPanel({
  recount: recountAfterRun,
  forget: forgetPath,
  migrationDialogRunning: migrateDialog.isRunning,
});
hooks.showProposal = proposalPanel.showProposal;
hooks.showProposals = proposalPanel.restoreProposals;

const updateDialog = createUpdateDialog();
const aboutDialog = createAboutDialog({
  updateButton: () => /** @type {HTMLButtonElement | null} */ (document.getElementById(UPDATE_BUTTON_ID)),
});

// ---- scopes ----

/** Builds or refreshes the virtual root of the current scope. */
export function ensurePcRoot() {
  return buildPcRoot(state, state.ROOTS, dlText("💻 所有磁盘"));
}

/** Totals of the current scope's roots together. */
export function rootsSummary() {
  return sumRoots(state, scopeRootsNow());
}

/**
 * Drops the data of an evicted scope, keeping what lies within the kept roots.
 * @param {string[]} roots
 * @param {string[]} keep
 */
export function dropScopeData(roots, keep) {
  diagLog("info", "逐出范围数据（内存上限）: " + roots.join(","));
  dropData(state, roots, keep);
  markDirty();
}

/** Remembers the current scope; while a scan runs no other scope stays in memory. */
export function rememberScope() {
  const allowed = state.scanning ? 0 : MAX_SCOPES - 1;
  rememberScopeIn(state, style, scopeRootsNow(), allowed, dropScopeData);
}

function mounts() {
  return state.drivesCache.map((v) => v.mount);
}

function driveSelect() {
  return /** @type {HTMLSelectElement} */ (el("root-drives"));
}

function pathField() {
  return /** @type {HTMLInputElement} */ (el("root-input"));
}

/** Lists the volumes into the drive select and takes over their used and total bytes. */
export function loadDrives() {
  feed.listVolumes((all) => {
    const vols = all.filter(
      (v) =>
        typeof v?.mount === "string" &&
        (style.name === "windows" ? [...v.mount].length >= 3 : style.isLocalDrivePath(v.mount)),
    );
    if (!vols.length) return;
    state.drivesCache = vols;
    driveSelect().replaceChildren(
      ...driveOptions(vols, Boolean(hostInfo)).map((o) => new Option(o.text, o.value)),
    );
    // A late list must not wipe what the user is typing into the path field.
    syncPathControls({ keepTypedPath: document.activeElement === pathField() });
    const figures = volumeFigures(style, vols, state.ROOTS.length > 1 ? state.ROOTS : [ROOT()]);
    if (figures) {
      state.volUsed = figures.used;
      state.volTotal = figures.total;
      markDirty();
    }
  });
}

/**
 * Shows the current location in the drive select and the path field.
 * @param {{ keepTypedPath?: boolean }} [options]
 */
export function syncPathControls(options = {}) {
  const select = driveSelect();
  const input = pathField();
  const want = locationMount(style, state.curPath, mounts());
  const atPc = want === THISPC;
  if (![...select.options].some((o) => o.value === want)) {
    select.append(new Option(atPc ? dlText("全部磁盘") : want, want));
  }
  select.value = want;
  if (options.keepTypedPath) return;
  input.disabled = atPc;
  input.value = fieldText(style, state.curPath, want);
  input.title = atPc ? dlText("全部磁盘") : state.curPath;
}

/** The roots a location stands for: every listed volume for the virtual root. */
function rootsFor(/** @type {string} */ picked) {
  const roots = picked === THISPC ? mounts() : [picked];
  return roots.length ? roots : [style.defaultRoot];
}

/** Empties what the views drew for the previous scope. */
function resetViews() {
  hooks.clearViews();
  state.expanded.clear();
  state.stack = [];
  hooks.resetSelection();
  hooks.resetHistoryBaseline();
}

/**
 * Shows another scope. It never starts a scan: a scope without data shows the empty state.
 * @param {string} picked a path, or the virtual root for every volume
 */
export function switchScope(picked) {
  if (state.watchActive) setWatch(false);
  const roots = rootsFor(picked);
  state.ROOTS = roots;
  state.curPath = roots.length > 1 ? THISPC : roots[0];
  state.scanPartial = false;
  state.pathProblem = "";
  rememberScope();
  resetViews();
  ensurePcRoot();
  syncPathControls();
  state.volUsed = 0;
  state.volTotal = 0;
  loadDrives();

  const hasData = roots.every((r) => nodeOf(r)?.done === true);
  const place = roots.length > 1 ? dlText("全部磁盘") : roots[0];
  if (hasData) {
    const at = state.scopeAt.get(scopeKey());
    const age = at ? dlText("（") + fmtAgo(Date.now() - at) + dlText("）") : "";
    setStatus(
      dlText("已切换到 ") + place + dlText(" · 显示上次扫描结果") + age + dlText(" · 点「开始扫描」刷新"),
      "done",
    );
  } else {
    setStatus(dlText("已切换到 ") + place + dlText(" · 该范围尚未扫描，点「开始扫描」开始"));
  }
  markDirty();
}

/** The path field was changed or Enter was pressed in it. */
function commitPathField() {
  if (state.scanning) {
    syncPathControls();
    return;
  }
  state.scopePicked = true;
  const picked = pathFromControls(style, driveSelect().value, pathField().value);
  if (picked === null) {
    showPathProblem(dlText("请输入有效的盘内路径"));
    return;
  }
  if (keyOf(picked) === keyOf(state.curPath)) {
    showPathProblem("");
    syncPathControls();
    return;
  }
  const node = picked !== THISPC && inScope(picked) ? nodeOf(picked) : undefined;
  if (node?.f) {
    showPathProblem(dlText("这是一个文件，不是文件夹：") + node.p);
  } else if (node) {
    showPathProblem("");
    navigate(node.p);
  } else {
    void takeScope(picked);
  }
}

/**
 * Makes a picked path the scope once it is known to be a folder: a typo must not look like
 * an empty scan. Resolves to whether it was taken.
 * @param {string} picked
 * @returns {Promise<boolean>}
 */
async function takeScope(picked) {
  const asked = ++pathChecks;
  if (picked !== THISPC) {
    try {
      await feed.listDirectory(picked);
    } catch (e) {
      const text = errText(e);
      // A folder that may not be read is still a folder: its scan shows it as denied.
      if (!text.startsWith("无权读取目录")) {
        if (asked === pathChecks) showPathProblem(dlNativeText(text));
        return false;
      }
    }
  }
  if (asked !== pathChecks || state.scanning) return false;
  showPathProblem("");
  if (keyOf(picked) !== keyOf(state.ROOTS.length > 1 ? THISPC : ROOT())) switchScope(picked);
  return true;
}

/** Counts path checks, so that only the answer for the latest text counts. */
let pathChecks = 0;

/**
 * Says in the main area (and the status line) why the typed path was not taken; "" clears it.
 * @param {string} text
 */
function showPathProblem(text) {
  // Nothing to redraw when nothing changes: a redraw between a press and its release (the
  // field loses focus to a click on the breadcrumb) would swallow the click.
  if (text) setStatus(text, "err");
  if (text === state.pathProblem) return;
  state.pathProblem = text;
  markDirty();
  render();
}

function onDriveChange() {
  const picked = driveSelect().value;
  if (!picked) return;
  state.scopePicked = true;
  if (state.scanning) {
    setStatus(dlText("扫描进行中——请先「停止」再切换扫描范围"), "err");
    syncPathControls();
    return;
  }
  switchScope(picked);
}

// ---- live watch ----

// Counts every turn of live watch on or off, so that the answer of a watch started before
// the latest turn changes nothing.
let watchTurn = 0;

/**
 * Turns live watch on (after a completed scan, one watch per root) or off. A root that
 * cannot be watched turns it off again and says why in the status line.
 * @param {boolean} on
 * @param {readonly string[]} [roots]
 */
export function setWatch(on, roots = state.ROOTS) {
  const turn = ++watchTurn;
  if (on) {
    state.watchActive = true;
    state.watchChanges = 0;
    document.body.classList.add("watching");
    feed.watchStart(roots, (reason) => {
      if (turn !== watchTurn || !state.watchActive) return;
      setWatch(false);
      setStatus(dlText("实时监视不可用：") + dlNativeText(reason), "err");
    });
  } else {
    state.watchActive = false;
    clearPriority();
    document.body.classList.remove("watching");
    feed.watchStop();
  }
  markDirty();
}

/** @param {unknown} batch */
export function applyFsBatch(batch) {
  if (!state.watchActive || !Array.isArray(batch) || !batch.length) return;
  const changes = applyChanges(state, batch, BIG_FILE_MIN);
  if (changes) {
    state.watchChanges += changes;
    markDirty();
  }
}

// ---- scans ----

/** A main scan, a refresh or a pending start leaves no room for another start. */
function refuseWhileBusy() {
  if (!state.scanning && !state.localScanning && !state.scanPending) return false;
  setStatus(dlText("已有扫描在进行，请先等它结束或点击「停止」"), "scanning");
  return true;
}

/**
 * Starts a scan. A root the page holds no picture of is always scanned in full: an
 * incremental scan would take it over whole from the native side's baseline and send
 * nothing below it, leaving the page with a total and no items.
 * @param {string[]} roots
 * @param {boolean} full
 */
export function startScanRoots(roots, full) {
  if (refuseWhileBusy()) return;
  feed.start(roots, full || lacksPicture(roots));
  diagLog("info", "开始扫描: " + roots.join(","));
}

/**
 * A root measured without per-directory detail asks for a detailed scan.
 * @param {readonly string[]} roots
 */
export function needsDetailedScan(roots) {
  return roots.some((r) => nodeOf(r)?.summarized === true);
}

/**
 * Some root has no finished node with items below it: never scanned, stopped, evicted, or
 * restored from a cache that was never written or held only the root's total.
 * @param {readonly string[]} roots
 */
function lacksPicture(roots) {
  return roots.some((r) => {
    const node = nodeOf(r);
    // Files listed on demand are not the scan's: they say nothing of what lies below.
    return !node || !node.done || !node.c.some((c) => !c.listed);
  });
}

/**
 * Opens the directory the program was started on and scans it, as a pick and a press on
 * Start would.
 * @param {string} path
 */
async function openStartScope(path) {
  // Picked before the cached scan arrives: the cache must not take its place.
  state.scopePicked = true;
  if (!(await takeScope(path))) return;
  const roots = rootsFor(path);
  startScanRoots(roots, needsDetailedScan(roots));
}

/** @param {boolean} full a full rescan, which finds files that grew in place */
async function onStart(full) {
  if (refuseWhileBusy()) return;
  state.scopePicked = true;
  const picked = pathFromControls(style, driveSelect().value, pathField().value);
  if (picked === null) {
    showPathProblem(dlText("请输入有效的盘内路径"));
    return;
  }
  // Text typed but not yet confirmed is checked the way Enter checks it.
  const scope = state.ROOTS.length > 1 ? THISPC : ROOT();
  if (keyOf(picked) !== keyOf(scope) && !(await takeScope(picked))) return;
  if (refuseWhileBusy()) return;
  const roots = rootsFor(picked);
  startScanRoots(roots, full || needsDetailedScan(roots));
}

function fullSpeedBox() {
  return /** @type {HTMLInputElement} */ (el("full-speed-box"));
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
 * @param {boolean} full
 */
function beginScanUI(roots, full) {
  const same = sameRoots(style, roots, state.ROOTS);
  const keep = !full && same && !state.scanning && state.store.size > 0;
  if (roots.length) state.ROOTS = [...roots];
  if (state.watchActive) setWatch(false);
  if (full) {
    dropData(state, scopeRootsNow(), []);
    state.scopeAt.delete(scopeKey());
  }
  if (!keep) resetViews();
  // The view starts again at the top, so nothing of the old path history applies.
  state.stack = [];
  state.volUsed = 0;
  state.volTotal = 0;
  state.curPath = state.ROOTS.length > 1 ? THISPC : ROOT();
  ensurePcRoot();
  syncPathControls();

  state.scanning = true;
  state.scanT0 = performance.now();
  updateButtons();
  rememberScope();
  setStatus(dlText("后台扫描中…"), "scanning");
  loadDrives();
  render();
}

/**
 * What an incremental scan lists anew while it runs, so that what it no longer finds
 * leaves the picture kept from before; none outside such a scan.
 * @type {import("./store.js").Relisting | null}
 */
let relisting = null;

/** @param {unknown} payload */
function onScanStarted(payload) {
  const p = /** @type {{ scanId?: number, roots?: unknown, full?: boolean, byAi?: boolean }} */ (
    payload ?? {}
  );
  state.scanPending = false;
  state.eventsMissed = false;
  state.currentScanId = typeof p.scanId === "number" ? p.scanId : 0;
  state.scanProgress = null;
  state.scanPartial = false;
  beginScanUI(Array.isArray(p.roots) ? p.roots.map(String) : [], p.full === true);
  relisting = p.full === true ? null : createRelisting();
  if (p.byAi) setStatus(dlText("AI 发起的后台扫描中…"), "scanning");
}

/** @param {unknown} payload */
function onScanProgress(payload) {
  const p = /** @type {{ scanId?: number, progress?: ScanProgress }} */ (payload ?? {});
  if (state.scanning && attached === "waiting" && typeof p.scanId === "number") adoptScan(p);
  // A late report of an earlier scan must not show as this one's.
  if (!state.scanning || p.scanId !== state.currentScanId) return;
  state.scanProgress = p.progress ?? null;
  markDirty();
}

/**
 * A scan that was already running when this page opened (a reload, a second window): the
 * page follows its progress and, since the records sent before it opened are lost, counts
 * the same roots again in full once it ends, so that the picture is whole.
 * "waiting" until its first progress report names its id and roots.
 * @type {"" | "waiting" | "following"}
 */
let attached = "";

function attachToRunningScan() {
  if (state.scanning || state.scanPending) return;
  attached = "waiting";
  state.scanning = true;
  state.eventsMissed = true;
  state.scanProgress = null;
  state.scanT0 = performance.now();
  relisting = null;
  setStatus(dlText("后台已有扫描在进行，正在接上它的进度…"), "scanning");
  updateButtons();
  markDirty();
}

/** @param {{ scanId?: number, progress?: ScanProgress }} p */
function adoptScan(p) {
  attached = "following";
  state.currentScanId = /** @type {number} */ (p.scanId);
  const roots = (p.progress?.roots ?? []).map((r) => r.path).filter((r) => typeof r === "string" && r !== "");
  if (roots.length && !sameRoots(style, roots, state.ROOTS)) {
    state.ROOTS = roots;
    state.curPath = roots.length > 1 ? THISPC : roots[0];
    resetViews();
    ensurePcRoot();
    syncPathControls();
  }
  setStatus(dlText("后台扫描中…（页面打开前已开始）"), "scanning");
}

/** @param {unknown} payload */
function onScanBatch(payload) {
  if (!Array.isArray(payload)) return;
  for (const rec of payload) {
    applyEvent(rec);
    if (relisting) noteRelisted(state, relisting, rec);
  }
}

/**
 * The same scan is still shown: nothing started since and the scope's completion is the same.
 * @param {string} key
 * @param {number} at
 * @param {number} scanId
 */
function stillShown(key, at, scanId) {
  return (
    !state.scanning &&
    !state.scanPending &&
    state.currentScanId === scanId &&
    scopeKey() === key &&
    state.scopeAt.get(key) === at
  );
}

function showRecordsLost() {
  setStatus(dlText("与后台的连接中断过，本次扫描结果可能不完整，建议重新扫描"), "err");
}

/** @param {unknown} payload */
function onScanFinished(payload) {
  const text = typeof payload === "string" && payload !== "" ? payload : "完成";
  const completed = text.startsWith("扫描完成");
  setStatus(dlNativeText(text), completed ? "done" : "err");
  state.scanning = false;
  state.scanPartial = !completed;
  relisting = null;
  state.lastScanSecs = (performance.now() - state.scanT0) / 1000;
  updateButtons();
  markDirty();
  if (attached) {
    // Counted again in full: what was sent before this page opened never reached it.
    attached = "";
    state.eventsMissed = false;
    if (completed) {
      startScanRoots([...state.ROOTS], true);
      setStatus(dlText("页面打开前的扫描已结束，正在补全它之前的部分…"), "scanning");
    }
    return;
  }
  if (state.eventsMissed) {
    // Records were lost: neither keep nor share this picture as the scan's result.
    state.eventsMissed = false;
    showRecordsLost();
    return;
  }
  if (!completed) return;
  const denied = state.ROOTS.filter((r) => nodeOf(r)?.denied);
  if (denied.length) {
    // Complete, but blind where it matters: the root itself could not be read.
    setStatus(dlNativeText(text) + dlText(" · 无权读取 ") + denied.join(dlText("、")), "warn");
  }

  hooks.autoExpand();
  // The native side has just rotated the history baseline.
  hooks.resetHistoryBaseline();
  const key = scopeKey();
  const at = Date.now();
  const id = state.currentScanId;
  state.scopeAt.set(key, at);
  setTimeout(() => {
    if (stillShown(key, at, id)) pushSnapshot(at, id);
  }, 300);
  setTimeout(() => {
    if (stillShown(key, at, id)) saveScanCache();
  }, 1200);
  diagLog("info", text + "（roots=" + state.ROOTS.join(",") + "）");
  // A root that could not be read cannot be watched either; asking would only bury the
  // status above under a watch failure.
  const watchable = state.ROOTS.filter((r) => !denied.includes(r));
  if (!state.watchActive && watchable.length) setWatch(true, watchable);
}

/**
 * The event stream came back after a gap (the host closed a stream that fell behind, or a
 * relaunched host took over): what was sent meanwhile is lost, so ask the native side.
 */
function onBridgeReconnected() {
  state.localScanning = false;
  // Records of the gap are lost: a child whose result went missing must not look gone.
  relisting = null;
  feed.scanStatus((running) => {
    if (state.scanning && !running) {
      // Its closing message was lost with the stream.
      state.scanning = false;
      showRecordsLost();
    } else if (running) {
      state.eventsMissed = true;
    }
    updateButtons();
    markDirty();
  });
  // A relaunched host watches nothing yet.
  if (state.watchActive) {
    setWatch(false);
    setWatch(true, state.ROOTS);
  }
}

/** @param {unknown} payload */
function onRefreshFinished(payload) {
  if (!Array.isArray(payload)) return;
  const [path, message] = payload;
  if (typeof message === "string" && message !== "") {
    setStatus(dlNativeText(message), message.startsWith("目录刷新完成") ? "done" : "err");
  }
  if (typeof path === "string") completePriority(path);
}

/** @param {unknown} payload */
function onRefreshRunning(payload) {
  state.localScanning = payload === true;
  updateButtons();
  if (state.localScanning) {
    setStatus(dlText("后台刷新目录中…"), "scanning");
  } else if (state.localStopPending) {
    state.localStopPending = false;
    setStatus(dlText("目录刷新已停止"), "done");
  } else if (!state.scanning && state.lastStatusCls === "scanning") {
    setStatus(dlText("目录刷新结束"), "done");
  }
  markDirty();
}

/** When the live watch last reported changes. */
let lastFsBatchAt = -Infinity;
/** The watch reports a change within 300 ms of it; this long without news, it has caught up. */
const WATCH_QUIET_MS = 1000;

/**
 * Measures a directory anew after the page's own operation changed it, once the live watch
 * has reported that operation's changes: a late removal from the watch would otherwise take
 * away what the refresh has just measured.
 * @param {string} path
 */
function refreshAfterChanges(path) {
  const attempt = () => {
    if (state.watchActive && performance.now() - lastFsBatchAt < WATCH_QUIET_MS) {
      setTimeout(attempt, 250);
    } else {
      feed.scanRefresh(path);
    }
  };
  setTimeout(attempt, state.watchActive ? WATCH_QUIET_MS : 0);
}

/** @param {unknown} payload */
function onFsBatch(payload) {
  lastFsBatchAt = performance.now();
  try {
    applyFsBatch(payload);
  } catch (e) {
    diagLog("error", "fs-batch: " + errText(e));
  }
}

// ---- migrations the native side journals ----

/** The interrupted run whose notice the user closed, so that it stays closed. */
let noticeClosed = "";

/** Asks for the journal of migrations; their marks, the records and the notice follow. */
function loadMigrations() {
  feed.migrateHistory((history) => {
    if (!history) return;
    state.migrations = history;
    state.moved = movedIndex(style, history.finished);
    el("foot-migrations").hidden = false;
    migrateRecords.refresh();
    showMigrationNotice();
    markDirty();
  });
}

/** A one-line notice of an interrupted migration, with the way to the dialog that ends it. */
function showMigrationNotice() {
  const u = state.migrations.unfinished;
  const box = el("mig-notice");
  if (!u || !u.src || u.op + "|" + u.src === noticeClosed) {
    box.hidden = true;
    return;
  }
  el("mig-notice-text").textContent = dlText("上次迁移未完成：") + u.src + " → " + (u.dest || u.destRoot);
  el("mig-notice-text").title = u.src + " → " + (u.dest || u.destRoot);
  box.hidden = false;
}

function wireMigrationNotice() {
  el("mig-notice-open").addEventListener("click", () => {
    const u = state.migrations.unfinished;
    if (u?.src && !migrateDialog.isRunning()) migrateDialog.openMigrate(u.src, { destRoot: u.destRoot });
  });
  el("mig-notice-x").addEventListener("click", () => {
    const u = state.migrations.unfinished;
    noticeClosed = u ? u.op + "|" + u.src : "";
    el("mig-notice").hidden = true;
  });
}

/**
 * A migrate-update record that ends a run (the run's own handler has had it first).
 * @param {unknown} u
 */
function onMigrateUpdate(u) {
  feed.migrateHandler?.(/** @type {MigrateUpdate} */ (u));
  const stage = /** @type {{ stage?: unknown } | null} */ (u)?.stage;
  if (typeof stage === "string" && stage !== "" && !["copy", "verify", "switch"].includes(stage)) {
    loadMigrations();
  }
}

// ---- scan cache and snapshot ----

/**
 * @param {number} scannedAt
 * @param {number} scanId
 */
function pushSnapshot(scannedAt, scanId) {
  if (state.scanning || !scannedAt) return;
  try {
    hooks.pushSnapshot(scannedAt, scanId);
  } catch {
    // A snapshot that cannot be built is not pushed.
  }
}

hooks.pushSnapshot = (scannedAt, scanId) => {
  if (state.ROOTS.length > 1) ensurePcRoot();
  const text = snapshotText(state, {
    roots: scopeRootsNow(),
    // A restored cache comes with the id of no scan (0).
    scanId: scanId > 0 ? scanId : null,
    scannedAtMs: scannedAt,
    volUsed: state.volUsed,
    volTotal: state.volTotal,
    bigFileMin: BIG_FILE_MIN,
  });
  if (text !== null) feed.aiSnapshot(text);
};

function saveScanCache() {
  try {
    const roots = scopeRootsNow();
    if (sumRoots(state, roots).s <= 0) return;
    const doc = buildCacheDoc(state, {
      roots,
      at: Date.now(),
      volUsed: state.volUsed,
      volTotal: state.volTotal,
    });
    feed.writeScanCache(JSON.stringify(doc));
  } catch {
    // A cache that cannot be built is not saved.
  }
}

/** Shows the last completed scan at start-up. */
function restoreScanCache() {
  const idBefore = state.currentScanId;
  feed.readScanCache("current", (text) => {
    // A scope the user picked while the cache was on its way is the one to show and scan.
    if (
      !text ||
      state.scopePicked ||
      state.scanning ||
      state.scanPending ||
      state.currentScanId !== idBefore
    ) {
      return;
    }
    /** @type {ReturnType<typeof restoreCacheDoc>} */
    let info = null;
    try {
      info = restoreCacheDoc(state, text);
    } catch (e) {
      diagLog("error", "读取扫描缓存: " + errText(e));
    }
    if (!info) return;
    const roots = info.root.split(",").filter((r) => r !== "");
    if (roots.length) state.ROOTS = roots;
    state.curPath = state.ROOTS.length > 1 ? THISPC : ROOT();
    state.volUsed = info.volUsed;
    state.volTotal = info.volTotal;
    ensurePcRoot();
    const key = scopeKey();
    const at = info.at;
    state.scopeAt.set(key, at);
    rememberScope();
    syncPathControls();
    const id = state.currentScanId;
    setTimeout(() => {
      if (stillShown(key, at, id)) pushSnapshot(at, id);
    }, 300);
    setStatus(
      dlText("已恢复上次扫描结果（") + fmtAgo(Date.now() - at) + dlText("）· 建议重新扫描刷新"),
      "done",
    );
    render();
  });
}

// ---- a directory's own files ----

/** A listing younger than this is shown as it is; live changes keep it current meanwhile. */
const LISTING_FRESH_MS = 60_000;
/** @type {Set<string>} keys of directories whose listing is on its way */
const listingsInFlight = new Set();

/**
 * Fetches the files of a directory that the scan counted without itemising them, so that its
 * rest opens into real files. Only a scanned directory is listed: its totals already count
 * what the listing shows.
 * @param {string} path
 */
function listFiles(path) {
  const node = nodeOf(path);
  if (!node || node.f || node.p === THISPC || !node.done) return;
  if (node.listedAt && Date.now() - node.listedAt < LISTING_FRESH_MS) return;
  const key = keyOf(path);
  if (listingsInFlight.has(key)) return;
  listingsInFlight.add(key);
  feed
    .listDirectory(node.p)
    .then(
      (listing) => {
        // The scope may have changed meanwhile: only a node still in the store takes files.
        if (nodeOf(node.p) !== node) return;
        applyListing(state, node.p, /** @type {{ entries?: unknown }} */ (listing), Date.now());
        markDirty();
      },
      (e) => {
        // Not asked again on every render: a denied directory stays denied for a while.
        node.listedAt = Date.now();
        diagLog("warn", "列出目录文件失败: " + node.p + ": " + errText(e));
      },
    )
    .finally(() => listingsInFlight.delete(key));
}
hooks.listFiles = listFiles;

// ---- views and rendering ----

/** @type {Record<ViewName, string>} */
const VIEW_HINTS = {
  treemap: "单击展开/收起 · 双击进入 · 右键更多操作",
  list: "双击进入目录 · 单击表头排序 · 右键更多操作",
  files: style.words.selectHint,
  types: "单击类型行 → 查看该扩展名的全部大文件",
  diff: "上次扫描 vs 本次：增长/新增最大的目录（重扫两次后可用）",
};

/**
 * @param {string} v
 * @returns {v is ViewName}
 */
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

/**
 * Areas, order and shares follow this size from now on; the choice outlasts a reload.
 * @param {SizeBasis} basis
 */
export function setSizeBasis(basis) {
  state.sizeBasis = basis;
  saveSizeBasis(safeLocalStorage(), basis);
  for (const b of el("size-basis").querySelectorAll("button[data-basis]")) {
    const on = /** @type {HTMLElement} */ (b).dataset.basis === basis;
    b.classList.toggle("on", on);
    b.setAttribute("aria-pressed", String(on));
  }
  render();
}

/**
 * The top of the scope exists only because a scan below it created its ancestors (a scan of
 * /home/u creates /home and /): the scope itself has not been scanned.
 * @param {StoreNode} node
 */
function untouchedTop(node) {
  if (node.done || node.s > 0 || state.scanning || state.scanPending || state.scanPartial) return false;
  return node.p === THISPC || state.ROOTS.some((r) => keyOf(r) === keyOf(node.p));
}

/** Draws the active view now. */
export function render() {
  state.dirty = false;
  if (!state.curPath) return;
  if (state.ROOTS.length > 1) ensurePcRoot();
  const node = nodeOf(state.curPath);
  if (!node || untouchedTop(node)) {
    summary.showEmpty();
    if (state.pathProblem) summary.showPathProblem(state.pathProblem);
    return;
  }
  summary.updateCrumb(node);
  el("wait").hidden = true;
  // However the user got here (a click, the path field, the breadcrumb), its files follow.
  listFiles(node.p);
  hooks.renderView(state.view, node);
  if (state.pathProblem) summary.showPathProblem(state.pathProblem);
  else if (node.denied && node.c.length === 0 && !state.scanning) summary.showDenied(node);
  summary.updateSummary(node);
  summary.updateFooter(node);
}

let lastTimedRender = 0;

// Draw at most every 120 ms, and while scans or live watch stream changes about every
// 800 ms, so that cells do not drift and flicker under a stream of records.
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
      if (isView(v)) setView(v);
    });
  }
  for (const b of el("size-basis").querySelectorAll("button[data-basis]")) {
    b.addEventListener("click", () =>
      setSizeBasis(/** @type {HTMLElement} */ (b).dataset.basis === "al" ? "al" : "size"),
    );
  }
  el("scan-btn").addEventListener("click", () => void onStart(false));
  el("rescan-btn").addEventListener("click", () => void onStart(true));
  fullSpeedBox().addEventListener("change", () => feed.setFullSpeed(fullSpeedBox().checked));
  el("stop-btn").addEventListener("click", onStop);
  driveSelect().addEventListener("change", onDriveChange);
  const input = pathField();
  input.addEventListener("change", commitPathField);
  input.addEventListener("keydown", (ev) => {
    // Enter commits even when the text is unchanged (change fires only on a change).
    if (ev.key === "Enter" && !ev.isComposing) {
      ev.preventDefault();
      commitPathField();
    }
  });
  summary.wireDeniedPanel();
  migrateDialog.wire();
  migrateRecords.wire();
  wireMigrationNotice();
  aiDialog.wire();
  // Without a directory the dialog follows the current location.
  el("ai-bar-btn").addEventListener("click", () => aiDialog.openAiAssist(null));
  proposalPanel.wire();
  treemap.wire();
  lists.wire();
  // The update button first: the about dialog offers it only where it exists.
  updateDialog.wire();
  aboutDialog.wire();
  el("brand").addEventListener("click", aboutDialog.openAbout);
  el("foot-about").addEventListener("click", (ev) => {
    ev.preventDefault();
    aboutDialog.openAbout();
  });
  // Drives come and go while the window is in the background.
  window.addEventListener("focus", loadDrives);
}

/**
 * After a language change: the status line, the virtual root, the open denied dialog and
 * the views follow; everything else follows on its next render.
 * @param {Event} ev
 */
function onLanguageChange(ev) {
  const previous = /** @type {CustomEvent<{ previous: string }>} */ (ev).detail?.previous ?? "zh-CN";
  const shown = state.lastStatusMsg;
  const text = dlNativeText(dlSourceAt(previous, shown));
  if (text !== shown) {
    // Not through setStatus: the same message again is no new entry for the log.
    state.lastStatusMsg = text;
    el("status").textContent = text;
    el("status").title = text;
  }
  const select = driveSelect();
  const fresh = driveOptions(state.drivesCache, Boolean(hostInfo));
  for (const option of select.options) {
    const now = fresh.find((o) => o.value === option.value);
    if (now) option.text = now.text;
    else if (option.value === THISPC) option.text = dlText("全部磁盘");
  }
  if (locationMount(style, state.curPath, mounts()) === THISPC) pathField().title = dlText("全部磁盘");
  el("foot-hint").textContent = dlText(VIEW_HINTS[state.view]);
  ensurePcRoot();
  refreshDeniedPanel();
  showMigrationNotice();
  migrateRecords.refresh();
  render();
}

function listenToNative() {
  feed.on("scan-started", onScanStarted);
  feed.on("scan-progress", onScanProgress);
  feed.on("scan-batch", onScanBatch);
  feed.on("scan-finished", onScanFinished);
  feed.on(RECONNECTED, onBridgeReconnected);
  feed.on("scan-refresh-finished", onRefreshFinished);
  feed.on("scan-refresh-running", onRefreshRunning);
  feed.on("fs-batch", onFsBatch);
  feed.on("migrate-update", onMigrateUpdate);
  feed.on("ai-proposal", (p) => {
    try {
      hooks.showProposal(p);
    } catch {
      // The panel's trouble must not reach the feed.
    }
  });
}

function start() {
  installErrorHooks();
  state.ROOTS = [style.defaultRoot];
  state.curPath = style.defaultRoot;
  listenToNative();
  setView("treemap");

  if (hostInfo) {
    diagLog("info", "启动");
    feed.diagReport((report) => {
      if (!report?.lastAbnormal) return;
      diagLog("warn", `检测到上次会话异常退出（panic ${report.panics ?? 0} 次）`);
      setTimeout(() => setStatus(dlText("⚠ 上次会话异常退出——可在「关于」面板带日志反馈"), "err"), 2600);
    });
    restoreScanCache();
    feed.scanStatus((running) => {
      if (running) attachToRunningScan();
    });
    feed.startScope((path) => {
      if (path) void openStartScope(path);
    });
    feed.aiProposalGet((proposals) => {
      if (proposals) setTimeout(() => hooks.showProposals(proposals), 600);
    });
    loadMigrations();
  }

  wireControls();
  window.addEventListener(LANGUAGE_CHANGE, onLanguageChange);
  setSizeBasis(state.sizeBasis);
  feed.fullSpeed((enabled) => (fullSpeedBox().checked = enabled));
  syncPathControls();
  loadDrives();
  setInterval(renderTick, 120);
  setTimeout(hideSplash, 350);
  updateDialog.startAutomaticChecks();
}

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", start, { once: true });
} else {
  start();
}
