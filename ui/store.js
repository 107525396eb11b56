// The page's tree of measured paths. Every view draws from it; scan records, the restored
// cache and live changes all enter through applyEvent. The functions here take the data they
// work on, so that they run without a document.
//
// One node costs roughly 200 bytes plus its two texts; a scan sends a node per directory and
// per large file, so a volume with 200 000 directories holds some 60 MB here.

import { THISPC } from "./path-style.js";

/** @typedef {import("./path-style.js").PathStyle} PathStyle */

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
 * @property {boolean} [listed] a file known only from a listing of its directory (not ranked or cached)
 * @property {boolean} [rest] the stand-in for a directory's files that are not itemised
 * @property {number} [listedAt] when the directory's own files were last listed (ms)
 */

/**
 * A record as the scanner sends it (or as the cache and live watch build it).
 * @typedef {object} ScanEntry
 * @property {string} path
 * @property {string} [parent]
 * @property {string} [name]
 * @property {number} [size]
 * @property {number} [al]
 * @property {boolean} [done]
 * @property {boolean} [file]
 * @property {boolean} [dup]
 * @property {boolean} [cloud]
 * @property {boolean} [denied]
 * @property {boolean} [summarized]
 */

/**
 * A live change as the watcher sends it.
 * @typedef {object} FsChange
 * @property {string} path
 * @property {"upsert" | "remove"} kind
 * @property {boolean} is_dir
 * @property {number} size
 * @property {number} al
 */

/**
 * What the store functions work on: the page-wide state carries these members.
 * @typedef {object} StoreData
 * @property {PathStyle} style
 * @property {Map<string, StoreNode>} store key of the path → node
 * @property {Map<string, StoreNode>} fileIndex key of the path → node of each file
 * @property {Set<string>} expanded paths of directories shown expanded
 * @property {Set<string>} deniedSeen keys of every directory reported denied
 */

/** Directories below this size stay out of the cache document. */
export const CACHE_DIR_MIN = 1024 * 1024;

/**
 * @param {PathStyle} style
 * @returns {StoreData}
 */
export function createStoreData(style) {
  return { style, store: new Map(), fileIndex: new Map(), expanded: new Set(), deniedSeen: new Set() };
}

/**
 * Allocated size of a node: its al, else its logical size; 0 for no node.
 * @param {StoreNode | null | undefined} node
 */
export function alOf(node) {
  if (!node) return 0;
  return node.al ?? node.s;
}

/**
 * A byte count from a record; anything else counts as 0.
 * @param {unknown} v
 */
function bytes(v) {
  return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0;
}

/**
 * The node of a path, created together with every missing ancestor. Records may come in any
 * order, so a child can create its parents before their own records arrive.
 * @param {StoreData} data
 * @param {string} path
 * @returns {StoreNode}
 */
export function ensureChain(data, path) {
  const { style, store } = data;
  const found = store.get(style.key(path));
  if (found) return found;
  // Walk up to the first known ancestor, then create downwards (no recursion: paths can be deep).
  /** @type {string[]} */
  const missing = [path];
  /** @type {StoreNode | undefined} */
  let parent;
  for (let p = style.parentOf(path); p !== ""; p = style.parentOf(p)) {
    parent = store.get(style.key(p));
    if (parent) break;
    missing.push(p);
  }
  /** @type {StoreNode | undefined} */
  let node;
  for (let i = missing.length - 1; i >= 0; i--) {
    const p = missing[i];
    node = { n: style.nameOf(p), p, s: 0, al: 0, done: false, f: false, c: [] };
    store.set(style.key(p), node);
    parent?.c.push(node);
    parent = node;
  }
  return /** @type {StoreNode} */ (node);
}

/**
 * Applies one record. Flags dup, cloud and denied are only ever set; f stays set once set.
 * With propagate, the node's growth reaches its ancestors (live watch: during a scan the
 * native side sends the ancestors' totals itself).
 * @param {StoreData} data
 * @param {ScanEntry} rec
 * @param {boolean} propagate
 * @returns {StoreNode | null} the node, or null for a record without a path
 */
export function applyEvent(data, rec, propagate) {
  if (!rec || typeof rec.path !== "string" || rec.path === "") return null;
  const node = ensureChain(data, rec.path);
  if (typeof rec.name === "string" && rec.name !== "") node.n = rec.name;
  if (rec.file) node.f = true;
  const oldS = node.s;
  const oldAl = alOf(node);
  node.s = bytes(rec.size);
  node.al = rec.al === undefined || rec.al === null ? node.s : bytes(rec.al);
  node.done = rec.done === true;
  node.summarized = rec.summarized === true;
  if (rec.dup) node.dup = true;
  if (rec.cloud) node.cloud = true;
  if (rec.denied) {
    node.denied = true;
    data.deniedSeen.add(data.style.key(rec.path));
  }
  if (propagate && !node.summarized) propDelta(data, node.p, node.s - oldS, node.al - oldAl);
  if (node.f && !node.listed) data.fileIndex.set(data.style.key(node.p), node);
  return node;
}

/**
 * Adds a growth (or shrinkage) to every known ancestor of path, never below zero.
 * @param {StoreData} data
 * @param {string} path
 * @param {number} delta
 * @param {number} deltaAl
 */
export function propDelta(data, path, delta, deltaAl) {
  if (!delta && !deltaAl) return;
  const { style, store } = data;
  for (let p = style.parentOf(path); p !== ""; p = style.parentOf(p)) {
    const node = store.get(style.key(p));
    if (!node) return;
    if (delta) node.s = Math.max(0, node.s + delta);
    if (deltaAl) node.al = Math.max(0, alOf(node) + deltaAl);
  }
}

/**
 * Takes a node and everything below it out of the store.
 * @param {StoreData} data
 * @param {string} path
 * @returns {{ s: number, al: number }} the removed totals (zero for an unknown path)
 */
export function removeSubtree(data, path) {
  const { style, store } = data;
  const key = style.key(path);
  const node = store.get(key);
  if (!node) return { s: 0, al: 0 };
  const totals = { s: node.s, al: alOf(node) };
  forgetNodes(data, node);
  const parent = store.get(style.key(style.parentOf(node.p)));
  if (parent) parent.c = parent.c.filter((c) => c !== node);
  return totals;
}

/**
 * Takes a node and its descendants out of the store, the file index and the expansion; its
 * parent's children are the caller's to mend.
 * @param {StoreData} data
 * @param {StoreNode} node
 */
function forgetNodes(data, node) {
  const { style, store } = data;
  const todo = [node];
  while (todo.length) {
    const n = /** @type {StoreNode} */ (todo.pop());
    const k = style.key(n.p);
    // A node re-created under the same key after this one was stored is not ours to remove.
    if (store.get(k) === n) store.delete(k);
    if (data.fileIndex.get(k) === n) data.fileIndex.delete(k);
    data.expanded.delete(n.p);
    todo.push(...n.c);
  }
}

/**
 * Directories an incremental scan lists anew, each with the keys of the children reported
 * since. The page keeps what it drew of such a scan's roots; the scanner announces each
 * directory it lists anew with a record that is not done yet, then reports every child that
 * is still there (a directory's result, a large file's record) before the directory's own
 * result. A directory taken over unchanged sends its result only and keeps its children.
 * @typedef {Map<string, Set<string>>} Relisting
 */

/** @returns {Relisting} */
export function createRelisting() {
  return new Map();
}

/**
 * Notes one record of an incremental scan, after it was applied: when a directory listed
 * anew is finished, the children it held in the store that were not reported are gone
 * from the disk and leave the store, as a full scan would never have drawn them.
 * @param {StoreData} data
 * @param {Relisting} relisting
 * @param {ScanEntry} rec
 */
export function noteRelisted(data, relisting, rec) {
  if (!rec || typeof rec.path !== "string" || rec.path === "") return;
  const { style, store } = data;
  const key = style.key(rec.path);
  const parent = typeof rec.parent === "string" && rec.parent !== "" ? rec.parent : style.parentOf(rec.path);
  relisting.get(style.key(parent))?.add(key);
  if (rec.file) return;
  if (rec.done !== true) {
    if (!relisting.has(key)) relisting.set(key, new Set());
    return;
  }
  const reported = relisting.get(key);
  if (!reported) return;
  relisting.delete(key);
  const node = store.get(key);
  if (!node) return;
  // One pass over the children, however many went: a crowded directory stays linear.
  const kept = [];
  for (const child of node.c) {
    if (reported.has(style.key(child.p))) kept.push(child);
    else forgetNodes(data, child);
  }
  node.c = kept;
  // It changed since the page listed its files (those went above, a scan never reports
  // them): the next look lists it again, with whatever took a child's place (a moved
  // folder's link).
  node.listedAt = undefined;
}

/**
 * Applies one batch of live changes (only called while watching). Small new files stay out
 * of the store as they would in a scan; a new directory is measured later, on demand.
 * @param {StoreData} data
 * @param {unknown} batch
 * @param {number} bigFileMin
 * @returns {number} the number of changes applied
 */
export function applyFsBatch(data, batch, bigFileMin) {
  if (!Array.isArray(batch)) return 0;
  const { style, store } = data;
  let changes = 0;
  for (const raw of batch) {
    const ch = /** @type {Partial<FsChange> | null} */ (raw);
    if (!ch || typeof ch.path !== "string" || ch.path === "") continue;
    const path = ch.path;
    if (ch.kind === "remove") {
      const gone = removeSubtree(data, path);
      propDelta(data, path, -gone.s, -gone.al);
      changes++;
    } else if (ch.kind === "upsert" && ch.is_dir) {
      if (store.has(style.key(path))) continue;
      applyEvent(data, { path, size: 0, done: false, file: false }, true);
      changes++;
    } else if (ch.kind === "upsert") {
      const size = bytes(ch.size);
      if (!store.has(style.key(path)) && size < bigFileMin) continue;
      applyEvent(data, { path, size, al: bytes(ch.al), done: true, file: true }, true);
      changes++;
    }
  }
  return changes;
}

/**
 * @param {StoreData} data
 * @param {string} path
 * @param {readonly string[]} roots
 */
function withinAny(data, path, roots) {
  return roots.some((r) => data.style.pathWithin(path, r));
}

/**
 * Drops every node within one of roots and within none of keep.
 * @param {StoreData} data
 * @param {readonly string[]} roots
 * @param {readonly string[]} keep
 */
export function dropScopeData(data, roots, keep) {
  const { style, store } = data;
  /** @param {string} p */
  const hit = (p) => withinAny(data, p, roots) && !withinAny(data, p, keep);
  /** @type {Set<string>} */
  const parents = new Set();
  for (const [k, node] of store) {
    if (node.p === THISPC || !hit(node.p)) continue;
    store.delete(k);
    if (data.fileIndex.get(k) === node) data.fileIndex.delete(k);
    data.expanded.delete(node.p);
    parents.add(style.key(style.parentOf(node.p)));
  }
  for (const k of parents) {
    const parent = store.get(k);
    if (parent) parent.c = parent.c.filter((c) => store.get(style.key(c.p)) === c);
  }
  for (const [k, node] of data.fileIndex) {
    if (hit(node.p)) data.fileIndex.delete(k);
  }
  for (const k of data.deniedSeen) {
    if (hit(k)) data.deniedSeen.delete(k);
  }
}

/**
 * Keys of the denied directories within the roots.
 * @param {StoreData} data
 * @param {readonly string[]} roots
 */
export function deniedIn(data, roots) {
  return [...data.deniedSeen].filter((k) => withinAny(data, k, roots));
}

/**
 * Totals of the roots together (what the virtual root shows).
 * @param {StoreData} data
 * @param {readonly string[]} roots
 */
export function rootsSummary(data, roots) {
  let s = 0;
  let al = 0;
  let done = roots.length > 0;
  for (const r of roots) {
    const node = data.store.get(data.style.key(r));
    if (!node) {
      done = false;
      continue;
    }
    s += node.s;
    al += alOf(node);
    if (!node.done) done = false;
  }
  return { s, al, done };
}

/**
 * Builds (or refreshes) the virtual root over several roots: its children are the roots'
 * nodes, its totals their sums. With one root or none it is taken out of the store.
 * @param {StoreData} data
 * @param {readonly string[]} roots
 * @param {string} name
 * @returns {StoreNode | null}
 */
export function ensurePcRoot(data, roots, name) {
  const key = data.style.key(THISPC);
  if (roots.length < 2) {
    data.store.delete(key);
    return null;
  }
  let pc = data.store.get(key);
  if (!pc) {
    pc = { n: name, p: THISPC, s: 0, al: 0, done: false, f: false, c: [] };
    data.store.set(key, pc);
  }
  pc.n = name;
  /** @type {StoreNode[]} */
  const children = [];
  for (const r of roots) {
    const node = data.store.get(data.style.key(r));
    if (node) children.push(node);
  }
  pc.c = children;
  const sum = rootsSummary(data, roots);
  pc.s = sum.s;
  pc.al = sum.al;
  pc.done = sum.done;
  return pc;
}

/**
 * The cache document of a scope, members in their stored order.
 * @typedef {object} CacheDoc
 * @property {1} v
 * @property {string} root
 * @property {number} at
 * @property {number | null} volUsed
 * @property {number | null} volTotal
 * @property {number} deniedCount
 * @property {[string, string, number, number, 0 | 1, 0 | 1, 0 | 1][]} nodes
 * @property {[string, string, number, number, 0 | 1, 0 | 1][]} files
 */

/** @param {boolean | undefined} b */
const bit = (b) => /** @type {0 | 1} */ (b ? 1 : 0);

/**
 * The cache document of the scope given by roots: directories of at least 1 MiB and every
 * indexed file within the roots.
 * @param {StoreData} data
 * @param {{ roots: readonly string[], at: number, volUsed: number, volTotal: number }} scope
 * @returns {CacheDoc}
 */
export function buildCacheDoc(data, scope) {
  const { roots } = scope;
  /** @type {CacheDoc["nodes"]} */
  const nodes = [];
  for (const node of data.store.values()) {
    if (node.f || node.p === THISPC || node.s < CACHE_DIR_MIN) continue;
    if (!withinAny(data, node.p, roots)) continue;
    nodes.push([node.p, node.n, node.s, alOf(node), bit(node.done), bit(node.denied), bit(node.summarized)]);
  }
  /** @type {CacheDoc["files"]} */
  const files = [];
  for (const node of data.fileIndex.values()) {
    if (!withinAny(data, node.p, roots)) continue;
    files.push([node.p, node.n, node.s, alOf(node), bit(node.cloud), bit(node.dup)]);
  }
  return {
    v: 1,
    root: roots.join(","),
    at: scope.at,
    volUsed: scope.volUsed > 0 ? scope.volUsed : null,
    volTotal: scope.volTotal > 0 ? scope.volTotal : null,
    deniedCount: deniedIn(data, roots).length,
    nodes,
    files,
  };
}

/**
 * @param {unknown} row
 * @param {number} length
 * @returns {row is [string, ...unknown[]]}
 */
function isRow(row, length) {
  return Array.isArray(row) && row.length >= length && typeof row[0] === "string" && row[0] !== "";
}

/**
 * A stored cache text as a document with a directory list; null for anything else.
 * @param {string | null | undefined} text
 * @returns {any}
 */
export function parseCacheDoc(text) {
  if (!text) return null;
  /** @type {any} */
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  return doc && typeof doc === "object" && Array.isArray(doc.nodes) ? doc : null;
}

/**
 * Applies a stored cache document to the store. Gives null for a text that is no cache
 * document (unparsable, or without its directory list); such a text changes nothing.
 * @param {StoreData} data
 * @param {string} text
 * @returns {{ root: string, at: number, deniedCount: number, volUsed: number, volTotal: number } | null}
 */
export function restoreCacheDoc(data, text) {
  const doc = parseCacheDoc(text);
  if (!doc) return null;
  for (const row of doc.nodes) {
    if (!isRow(row, 7)) continue;
    applyEvent(
      data,
      {
        path: row[0],
        name: typeof row[1] === "string" ? row[1] : "",
        size: bytes(row[2]),
        al: bytes(row[3]),
        done: Boolean(row[4]),
        file: false,
        denied: Boolean(row[5]),
        summarized: Boolean(row[6]),
      },
      false,
    );
  }
  for (const row of Array.isArray(doc.files) ? doc.files : []) {
    if (!isRow(row, 6)) continue;
    applyEvent(
      data,
      {
        path: row[0],
        name: typeof row[1] === "string" ? row[1] : "",
        size: bytes(row[2]),
        al: bytes(row[3]),
        done: true,
        file: true,
        cloud: Boolean(row[4]),
        dup: Boolean(row[5]),
      },
      false,
    );
  }
  return {
    root: typeof doc.root === "string" ? doc.root : "",
    at: bytes(doc.at),
    deniedCount: bytes(doc.deniedCount),
    volUsed: bytes(doc.volUsed),
    volTotal: bytes(doc.volTotal),
  };
}

// ---- what a directory holds beyond its known children ----

/** The name of the stand-in for a directory's files that are not itemised. */
export const REST_NAME = "其他文件";

/**
 * The part of a directory's totals that none of its known children accounts for: its small
 * files, which the scanner counts but does not itemise, and the directory's own blocks. Drawn
 * and listed as one more child, so that no child seems to fill a directory it only shares.
 * Never stored: its path is the directory's own, and `rest` marks it.
 * @param {StoreNode} dir
 * @returns {StoreNode | null} null for a file, or when the children account for everything
 */
export function restOf(dir) {
  if (dir.f || dir.rest) return null;
  let s = 0;
  let al = 0;
  for (const c of dir.c) {
    s += c.s;
    al += alOf(c);
  }
  const restS = Math.max(0, dir.s - s);
  const restAl = Math.max(0, alOf(dir) - al);
  if (restS === 0 && restAl === 0) return null;
  return { n: REST_NAME, p: dir.p, s: restS, al: restAl, f: true, c: [], done: dir.done, rest: true };
}

/**
 * A directory's children as the views show them: the known ones, then the rest if any.
 * @param {StoreNode} dir
 * @returns {StoreNode[]}
 */
export function childrenWithRest(dir) {
  const rest = restOf(dir);
  return rest ? [...dir.c, rest] : dir.c;
}

/**
 * One entry of a directory listing as the native side sends it.
 * @typedef {object} ListedEntry
 * @property {string} name
 * @property {string} path
 * @property {number} size
 * @property {number} al
 * @property {number} [mtime_ms]
 * @property {"file" | "dir" | "link" | "other"} kind
 * @property {boolean} [dup]
 */

/**
 * Adds the files of a directory listing that the store does not hold yet, as children of the
 * directory. They change no total: the directory's totals already count them (they made up its
 * rest). Directories in the listing are left to the scan, which measures their contents.
 * @param {StoreData} data
 * @param {string} dirPath
 * @param {{ entries?: unknown }} listing
 * @param {number} now
 * @returns {number} how many files were added
 */
export function applyListing(data, dirPath, listing, now) {
  const { style, store } = data;
  const dir = store.get(style.key(dirPath));
  if (!dir || dir.f || !Array.isArray(listing?.entries)) return 0;
  dir.listedAt = now;
  let added = 0;
  for (const raw of listing.entries) {
    const e = /** @type {Partial<ListedEntry> | null} */ (raw);
    if (!e || e.kind === "dir" || typeof e.path !== "string" || typeof e.name !== "string") continue;
    // Only direct entries: a stray path elsewhere would hang a node on the wrong directory.
    if (style.key(style.parentOf(e.path)) !== style.key(dir.p)) continue;
    const key = style.key(e.path);
    if (store.has(key)) continue;
    /** @type {StoreNode} */
    const node = {
      n: e.name,
      p: e.path,
      s: bytes(e.size),
      al: bytes(e.al),
      f: true,
      c: [],
      done: true,
      listed: true,
    };
    if (e.dup) node.dup = true;
    store.set(key, node);
    dir.c.push(node);
    added++;
  }
  return added;
}
