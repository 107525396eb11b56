// The condensed picture of a completed scan that the page hands to the AI channel: the roots'
// totals and volume figures, the largest branches of the tree within a node budget, the
// unreadable directories and the type statistics. Built from the store alone, without a
// document.

import { compareNames, rankMin, typesPool } from "./listdata.js";
import { THISPC } from "./path-style.js";
import { alOf, deniedIn, rootsSummary } from "./store.js";

/** @typedef {import("./store.js").StoreData} StoreData */
/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./listdata.js").TypeRecord} TypeRecord */

/** Nodes the whole tree may list, the top node aside. */
export const SNAPSHOT_NODE_BUDGET = 6000;
/** Children below this size are only counted in their parent's agg. */
export const SNAPSHOT_CHILD_MIN = 10 * 1024 * 1024;
/** Entries of the type statistics the snapshot keeps. */
export const SNAPSHOT_TYPES_MAX = 50;
/** How an assistant reaches below what the snapshot lists. */
export const SNAPSHOT_DRILL =
  "GET /api/tree?path=<dir>&depth=<1..=8,默认3>&min=<字节或 100MB/1GB,默认10MB> 一次返回多层（目录+大文件，<min 聚合进 agg，预算截断标 truncated）；找大头加 &flat=1 直接返回按大小降序的文本清单（每行「大小MB D|F 路径」，零解析）；无需逐层探索";

/**
 * @typedef {object} SnapshotAgg
 * @property {number} n
 * @property {number} s
 * @property {number} al
 */

/**
 * A listed node, members in their emitted order.
 * @typedef {object} SnapshotNode
 * @property {string} n
 * @property {string} p
 * @property {number} s
 * @property {number} al
 * @property {true} [f] a file leaf
 * @property {true} [cloud]
 * @property {true} [dup]
 * @property {true} [d] a directory that could not be read
 * @property {true} [summarized]
 * @property {true} [truncated] the budget ran out before all listed children were
 * @property {SnapshotNode[]} [c]
 * @property {SnapshotAgg} [agg]
 */

/**
 * @typedef {object} Snapshot
 * @property {"vastmere"} app
 * @property {string} root
 * @property {number | null} scanId
 * @property {number} scannedAtMs
 * @property {number | null} volUsed
 * @property {number | null} volTotal
 * @property {number | null} gap
 * @property {number} rootSize
 * @property {number} rootAlloc
 * @property {number} deniedCount
 * @property {SnapshotNode} tree
 * @property {{ path: string, s: number, al: number }[]} denied
 * @property {TypeRecord[]} types
 * @property {string} drill
 */

/**
 * What the snapshot is about besides the store.
 * @typedef {object} SnapshotScope
 * @property {readonly string[]} roots the scan roots as shown
 * @property {number | null} scanId null for the restored cache
 * @property {number} scannedAtMs when the scan completed (Unix ms)
 * @property {number} volUsed used bytes of the roots' volumes; 0 or less when unknown
 * @property {number} volTotal total bytes of those volumes; 0 or less when unknown
 * @property {number} bigFileMin the scanner's large-file threshold (the type statistics count
 *   what the ranking holds)
 */

/**
 * One directory being condensed: its children split, what has been listed of them so far.
 * @typedef {object} Frame
 * @property {SnapshotNode} out
 * @property {StoreNode[]} dirs
 * @property {StoreNode[]} files
 * @property {number} next the next of dirs to take
 * @property {SnapshotNode[]} list
 * @property {SnapshotAgg} agg
 * @property {boolean} truncated
 */

/**
 * @param {StoreNode} a
 * @param {StoreNode} b
 */
const bySize = (a, b) => b.s - a.s || compareNames(a.n, b.n);

/**
 * Starts a directory: its own members, its children split into the taken directories and
 * files (largest first) and the aggregate of the small ones. A listing's files and the rest
 * are no scan data: the cache leaves them out, so does the snapshot.
 * @param {StoreNode} node
 * @param {boolean} takeAll the virtual root, whose every volume is listed
 * @returns {Frame}
 */
function openFrame(node, takeAll) {
  /** @type {SnapshotNode} */
  const out = { n: node.n, p: node.p, s: node.s, al: alOf(node) };
  if (node.denied && !node.f) out.d = true;
  if (node.summarized) out.summarized = true;
  /** @type {StoreNode[]} */
  const dirs = [];
  /** @type {StoreNode[]} */
  const files = [];
  const agg = { n: 0, s: 0, al: 0 };
  for (const c of node.c) {
    if (c.listed || c.rest) continue;
    if (takeAll || c.s >= SNAPSHOT_CHILD_MIN) {
      (c.f ? files : dirs).push(c);
    } else {
      agg.n++;
      agg.s += c.s;
      agg.al += alOf(c);
    }
  }
  dirs.sort(bySize);
  files.sort(bySize);
  return { out, dirs, files, next: 0, list: [], agg, truncated: false };
}

/** @param {Frame} frame */
function closeFrame(frame) {
  const { out } = frame;
  if (frame.truncated) out.truncated = true;
  if (frame.list.length) out.c = frame.list;
  if (frame.agg.n > 0) out.agg = frame.agg;
}

/**
 * @param {StoreNode} file
 * @returns {SnapshotNode}
 */
function fileLeaf(file) {
  /** @type {SnapshotNode} */
  const leaf = { n: file.n, p: file.p, s: file.s, al: alOf(file), f: true };
  if (file.cloud) leaf.cloud = true;
  if (file.dup) leaf.dup = true;
  return leaf;
}

/**
 * The tree below node within the budget, depth first so that the largest branches get it
 * first. An explicit stack: store trees can be thousands of levels deep.
 * @param {StoreNode} node
 * @param {boolean} virtual
 * @param {number} budget
 */
export function condenseTree(node, virtual, budget = SNAPSHOT_NODE_BUDGET) {
  const top = openFrame(node, virtual);
  const stack = [top];
  while (stack.length) {
    const frame = stack[stack.length - 1];
    if (frame.next < frame.dirs.length) {
      if (budget <= 0) {
        frame.truncated = true;
        frame.next = frame.dirs.length;
        continue;
      }
      budget--;
      const child = openFrame(frame.dirs[frame.next++], false);
      frame.list.push(child.out);
      stack.push(child);
      continue;
    }
    for (const f of frame.files) {
      if (budget <= 0) {
        frame.truncated = true;
        break;
      }
      budget--;
      frame.list.push(fileLeaf(f));
    }
    closeFrame(frame);
    stack.pop();
  }
  return top.out;
}

/** @param {number} v */
const known = (v) => (Number.isFinite(v) && v > 0 ? v : null);

/**
 * The snapshot of the scope, or null when its top node is not in the store.
 * @param {StoreData} data
 * @param {SnapshotScope} scope
 * @returns {Snapshot | null}
 */
export function buildSnapshot(data, scope) {
  const { roots } = scope;
  const { style, store } = data;
  const virtual = roots.length > 1;
  const top = store.get(style.key(virtual ? THISPC : (roots[0] ?? "")));
  if (!top) return null;

  const totals = virtual ? rootsSummary(data, roots) : { s: top.s, al: alOf(top) };
  const deniedKeys = deniedIn(data, roots);
  /** @type {Snapshot["denied"]} */
  const denied = [];
  for (const k of deniedKeys) {
    const node = store.get(k);
    if (node) denied.push({ path: node.p, s: node.s || 0, al: alOf(node) });
  }
  /** @param {string} p */
  const inRoots = (p) => roots.some((r) => style.pathWithin(p, r));
  const types = typesPool(data.fileIndex.values(), inRoots, { min: rankMin(scope.bigFileMin) });

  const volUsed = known(scope.volUsed);
  return {
    app: "vastmere",
    root: roots.join(","),
    scanId: scope.scanId,
    scannedAtMs: scope.scannedAtMs,
    volUsed,
    volTotal: known(scope.volTotal),
    gap: volUsed === null ? null : volUsed - totals.al,
    rootSize: totals.s,
    rootAlloc: totals.al,
    deniedCount: deniedKeys.length,
    tree: condenseTree(top, virtual),
    denied,
    types: types.slice(0, SNAPSHOT_TYPES_MAX),
    drill: SNAPSHOT_DRILL,
  };
}

/**
 * JSON text of a value as JSON.stringify writes it without indentation, but without
 * recursion: the engine's own gives up on a tree a few thousand levels deep.
 * @param {unknown} value
 * @returns {string}
 */
export function jsonText(value) {
  /** @type {string[]} */
  const out = [];
  /** @type {({ items: unknown[], i: number } | { obj: Record<string, unknown>, keys: string[], i: number, first: boolean })[]} */
  const stack = [];
  /** @param {unknown} v */
  const open = (v) => {
    if (Array.isArray(v)) {
      out.push("[");
      stack.push({ items: v, i: 0 });
    } else if (v !== null && typeof v === "object") {
      out.push("{");
      const obj = /** @type {Record<string, unknown>} */ (v);
      stack.push({ obj, keys: Object.keys(obj), i: 0, first: true });
    } else {
      out.push(JSON.stringify(v) ?? "null");
    }
  };
  open(value);
  while (stack.length) {
    const frame = stack[stack.length - 1];
    if ("items" in frame) {
      if (frame.i >= frame.items.length) {
        out.push("]");
        stack.pop();
        continue;
      }
      if (frame.i > 0) out.push(",");
      open(frame.items[frame.i++]);
      continue;
    }
    if (frame.i >= frame.keys.length) {
      out.push("}");
      stack.pop();
      continue;
    }
    const key = frame.keys[frame.i++];
    const v = frame.obj[key];
    if (v === undefined || typeof v === "function" || typeof v === "symbol") continue;
    if (!frame.first) out.push(",");
    frame.first = false;
    out.push(JSON.stringify(key), ":");
    open(v);
  }
  return out.join("");
}

/**
 * The snapshot as the text the native side stores, or null when there is none.
 * @param {StoreData} data
 * @param {SnapshotScope} scope
 */
export function snapshotText(data, scope) {
  const snapshot = buildSnapshot(data, scope);
  return snapshot ? jsonText(snapshot) : null;
}
