// Page-wide state and the small functions every part of the page shares.

import { hostInfo } from "./bridge.js";
import { dlText } from "./i18n.js";
import { THISPC, pathStyleNamed, scopeKey as scopeKeyOf } from "./path-style.js";
import { loadSizeBasis } from "./size-basis.js";
import { alOf } from "./store.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./scopes.js").VolumeInfo} VolumeInfo */
/** @typedef {"" | "scanning" | "done" | "warn" | "err"} StatusClass */
/** @typedef {"treemap" | "list" | "files" | "types" | "diff"} ViewName */
/** @typedef {import("./migrate-history.js").FinishedMigration} FinishedMigration */

/**
 * @typedef {object} RootProgress
 * @property {string} path
 * @property {number} bytesScanned
 * @property {number} allocatedBytes
 * @property {number} directoriesVisited
 * @property {number} filesVisited
 * @property {boolean} done
 * @property {boolean} started
 */

/**
 * @typedef {object} ScanProgress
 * @property {number} bytesScanned
 * @property {number} allocatedBytes
 * @property {number} directoriesVisited
 * @property {number} filesVisited
 * @property {number} elapsedSeconds
 * @property {number} rootsTotal
 * @property {number} rootsDone
 * @property {RootProgress[]} roots
 */

export const style = pathStyleNamed(hostInfo?.pathStyle);
export { THISPC, alOf };
/** The native side's own large-file threshold (files below it are not sent as entries). */
export const BIG_FILE_MIN = 10 * 1024 * 1024;
export const MAX_SCOPES = 2;
export const PRI_MAX = 1;

/** Page-wide state, shared by every part of the page. */
export const state = {
  style,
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
  /** @type {Set<string>} paths of directories shown expanded */
  expanded: new Set(),
  /** @type {Set<string>} keys of every directory reported denied in this run */
  deniedSeen: new Set(),
  volUsed: 0,
  volTotal: 0,
  scanning: false,
  scanPending: false,
  currentScanId: 0,
  /** @type {ScanProgress | null} */
  scanProgress: null,
  localScanning: false,
  localStopPending: false,
  // The event stream was away while the current scan ran: some of its records are missing.
  eventsMissed: false,
  // The last scan ended before it was complete (stopped): what it measured is only a part,
  // and its progress figures, kept in scanProgress, say how much.
  scanPartial: false,
  // The user chose a scope (typed a path or picked a volume) since the page was opened: the
  // restored cache must not replace it.
  scopePicked: false,
  // Why the path typed last was not taken, shown in the main area until the next choice.
  pathProblem: "",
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
  /** @type {import("./size-basis.js").SizeBasis} which size areas, order and shares follow */
  sizeBasis: loadSizeBasis(safeLocalStorage()),
  /** @type {import("./migrate-history.js").MigrationHistory} the native side's journal, as last asked */
  migrations: { finished: [], unfinished: null },
  /** @type {Map<string, FinishedMigration>} the finished migrations by the key of their source */
  moved: new Map(),
};

/**
 * Operations that the views and dialogs of later parts provide. Until a part fills its
 * slot, the slot does nothing.
 */
export const hooks = {
  /** Draws the active view of the current directory. @type {(view: ViewName, node: StoreNode) => void} */
  renderView: () => {},
  /** Clears every view's drawn content (the scope changed). @type {() => void} */
  clearViews: () => {},
  /** Resets the list selection and the search text and field. @type {() => void} */
  resetSelection: () => {},
  /** Forgets the history view's cached baseline. @type {() => void} */
  resetHistoryBaseline: () => {},
  /** The scan cache was written, which made the one before it the history baseline. @type {() => void} */
  scanCacheWritten: () => {},
  /**
   * Fetches a directory's own files, so that its rest opens into real files (entering it, or
   * expanding it in the treemap). Asks again only when the listing is old. Renders when new
   * files arrive. @type {(path: string) => void}
   */
  listFiles: () => {},
  /** Expands the current view after a completed scan. @type {() => void} */
  autoExpand: () => {},
  /** Pushes the page's snapshot to the AI channel. @type {(scannedAt: number, scanId: number) => void} */
  pushSnapshot: () => {},
  /** Hands the stored proposals to the proposal panel. @type {(proposals: unknown[]) => void} */
  showProposals: () => {},
  /** Shows one newly announced proposal. @type {(proposal: unknown) => void} */
  showProposal: () => {},
  /**
   * Opens the migration dialog for a directory, or on a finished migration to undo it.
   * @type {((path: string, options?: import("./migrate-dialog.js").MigrateOpenOptions) => void) | null}
   */
  openMigrate: null,
  /** Opens the AI dialog for a directory. @type {((path: string) => void) | null} */
  openAiAssist: null,
};

/** @returns {string} */
export function ROOT() {
  return state.ROOTS[0] ?? style.defaultRoot;
}

/** @param {string} path */
export function keyOf(path) {
  return style.key(path);
}

/** @param {string} path */
export function nodeOf(path) {
  return state.store.get(style.key(path));
}

/**
 * The finished migration whose source a node stands at: a directory moved away, its link
 * left in its place. Never for the stand-in of a directory's own files, which shares its path.
 * @param {StoreNode | null | undefined} node
 * @returns {FinishedMigration | undefined}
 */
export function movedOf(node) {
  if (!node || node.rest || !state.moved.size) return undefined;
  return state.moved.get(style.key(node.p));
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

/** Roots of the current scope, never empty. */
export function scopeRootsNow() {
  return state.ROOTS.length ? state.ROOTS : [style.defaultRoot];
}

/** Key of the current scope. */
export function scopeKey() {
  return scopeKeyOf(style, scopeRootsNow());
}

export function scopeLabel() {
  return state.ROOTS.length > 1 ? dlText("💻 所有磁盘") : ROOT();
}

export function markDirty() {
  state.dirty = true;
}

/**
 * @param {unknown} e
 * @returns {string}
 */
export function errText(e) {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : JSON.stringify(e);
}

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
export function el(id) {
  const e = document.getElementById(id);
  if (!e) throw new Error("missing element #" + id);
  return e;
}

/**
 * A new element with a class and text.
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {string} [cls]
 * @param {string} [text]
 * @returns {HTMLElementTagNameMap[K]}
 */
export function make(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

/** The page's local storage, or undefined where it is refused. */
export function safeLocalStorage() {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}
