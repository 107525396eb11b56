// What the list, ranking, type and history views show, worked out without a document: name
// matching, the natural name order, pages, row states, a directory's rest row, the ranking
// and type pools, the comparison with the previous scan and the CSV texts. The view modules
// draw them.

import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { THISPC, scopeKey } from "./path-style.js";
import { sizeOn } from "./size-basis.js";
import { REST_NAME, alOf, childrenWithRest, parseCacheDoc } from "./store.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./path-style.js").PathStyle} PathStyle */
/** @typedef {import("./size-basis.js").SizeBasis} SizeBasis */

export const LIST_PAGE_SIZE = 500;
/** The smallest file that the ranking and the type statistics count. */
export const FILES_MIN = 1024 * 1024;

/**
 * The smallest file the ranking and the type statistics can hold in full: files below the
 * scanner's own threshold are never itemised, so a smaller bound would promise files that
 * are not there.
 * @param {number} bigFileMin the scanner's threshold
 */
export function rankMin(bigFileMin) {
  return Math.max(FILES_MIN, bigFileMin);
}

/**
 * A size as the labels write it: "10MB", "1.5GB", "512KB".
 * @param {number} bytes
 */
export function sizeLabel(bytes) {
  const units = /** @type {const} */ ([
    [1024 ** 3, "GB"],
    [1024 ** 2, "MB"],
    [1024, "KB"],
  ]);
  for (const [unit, name] of units) {
    if (bytes >= unit) return Number((bytes / unit).toFixed(1)) + name;
  }
  return bytes + "B";
}

/**
 * A lower size bound as the labels write it: "≥10MB".
 * @param {number} bytes
 */
export function thresholdLabel(bytes) {
  return "≥" + sizeLabel(bytes);
}

/** Rows the ranking shows; the export holds them all. */
export const FILES_MAX_ROWS = 500;
/** The smallest directory the history compares. */
export const DIFF_MIN = 1024 * 1024;
/** Rows of each history list. */
export const DIFF_MAX_ROWS = 20;

// ---- name matching ----

/**
 * A test of names against a search text, case-insensitive: without * or ? the name contains
 * the text; otherwise the text is a pattern for the whole name, * for any run of characters,
 * ? for exactly one. "*.{ext}" also takes the names whose type is ext behind a version
 * suffix.
 * @param {string} query
 * @returns {(name: string) => boolean}
 */
export function nameMatcher(query) {
  const q = query.toLowerCase();
  if (!/[*?]/.test(q)) return (name) => name.toLowerCase().includes(q);
  let source = "";
  for (const ch of q) {
    if (ch === "*") source += "[^]*";
    else if (ch === "?") source += "[^]";
    else source += ch.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&");
  }
  // "u": a ? stands for one character even outside the basic plane.
  const re = new RegExp("^" + source + "$", "u");
  // "*.so" is how a type asks for its files, and libfoo.so.13 is one of them (see extOf).
  const type = /^\*\.([^*?.]+)$/.exec(q)?.[1];
  if (type) return (name) => re.test(name.toLowerCase()) || extOf(name) === type;
  return (name) => re.test(name.toLowerCase());
}

/**
 * @param {string} query
 * @param {string} name
 */
export function nameMatches(query, name) {
  return nameMatcher(query)(name);
}

// ---- list order, pages and states ----

/** Numeric-aware order of Simplified Chinese names: file2 before file10, 阿 before 波. */
const collator = new Intl.Collator("zh-Hans-CN", { numeric: true });

/**
 * @param {string} a
 * @param {string} b
 */
export function compareNames(a, b) {
  return collator.compare(a, b);
}

/** @typedef {{ key: "size" | "name", dir: 1 | -1 }} ListSort */

/**
 * A sorted copy of the children, sizes on the basis. Equal sizes keep a fixed order by name,
 * so that rows do not swap places from one render to the next. A rest row has no name of its
 * own: by name it comes last in either direction.
 * @param {readonly StoreNode[]} children
 * @param {ListSort} sort
 * @param {SizeBasis} [basis]
 */
export function sortChildren(children, sort, basis = "size") {
  const copy = [...children];
  if (sort.key === "name") {
    copy.sort(
      (a, b) => Number(Boolean(a.rest)) - Number(Boolean(b.rest)) || sort.dir * compareNames(a.n, b.n),
    );
  } else {
    copy.sort((a, b) => sort.dir * (sizeOn(a, basis) - sizeOn(b, basis)) || compareNames(a.n, b.n));
  }
  return copy;
}

/**
 * The rows of a directory in the list: its children and its rest, sorted.
 * @param {StoreNode} dir
 * @param {ListSort} sort
 * @param {SizeBasis} basis
 */
export function listRows(dir, sort, basis) {
  return sortChildren(childrenWithRest(dir), sort, basis);
}

/**
 * The name a directory's rest row shows, saying what it holds: files too small to be
 * itemised, content the scan summarised, what has not been counted in detail yet, or after a
 * listing of the directory's files only the directory's own size.
 * @param {StoreNode} dir
 * @param {boolean} counting a scan or refresh that can still report the directory's children runs
 */
export function restLabel(dir, counting) {
  if (dir.summarized) return "其他内容（已汇总）";
  if (!dir.done) return counting ? "其他（统计中）" : "其他（未统计完）";
  // Once the directory's own files are listed, what remains is the directory's own blocks.
  if (dir.listedAt) return "目录自身占用";
  return REST_NAME;
}

/**
 * The new order after a click on a column head: the same key reverses, a new key starts
 * ascending for names and descending for sizes.
 * @param {ListSort} sort
 * @param {"size" | "name"} key
 * @returns {ListSort}
 */
export function nextSort(sort, key) {
  if (sort.key === key) return { key, dir: sort.dir === 1 ? -1 : 1 };
  return { key, dir: key === "name" ? 1 : -1 };
}

/**
 * @param {number} count
 * @param {number} [size]
 */
export function pageCount(count, size = LIST_PAGE_SIZE) {
  return Math.max(1, Math.ceil(count / size));
}

/**
 * The row state, the first that applies: counting, denied, cloud, hard link, ready. A node
 * that is not done while nothing counts any more (a stopped scan) is unfinished, not counting.
 * A rest row is not itemised.
 * @param {StoreNode} node
 * @param {boolean} [counting] a scan or refresh runs
 * @returns {{ text: string, cls: string }}
 */
export function rowState(node, counting = true) {
  if (!node.done) {
    return counting ? { text: "⟳ 统计中", cls: "st-counting" } : { text: "◌ 未统计完", cls: "st-partial" };
  }
  if (node.rest) return { text: "∑ 合计", cls: "st-rest" };
  if (node.denied) return { text: "⛔ 受限", cls: "st-denied" };
  if (node.cloud) return { text: "☁ 云端", cls: "st-cloud" };
  if (node.dup) return { text: "⛓ 硬链接", cls: "st-dup" };
  return { text: "✓ 就绪", cls: "st-ready" };
}

/**
 * A share of a total as shown: one decimal, "0%" for nothing; the bar stops at 100 %.
 * @param {number} size
 * @param {number} total
 * @returns {{ text: string, bar: number }}
 */
export function share(size, total) {
  if (!(size > 0) || !(total > 0)) return { text: "0%", bar: 0 };
  const pct = (size / total) * 100;
  return { text: pct.toFixed(1) + "%", bar: Math.min(100, pct) };
}

// ---- ranking and types ----

/**
 * @typedef {object} PoolOptions
 * @property {SizeBasis} [basis] which size orders the pool; the logical size by default
 * @property {number} [min] the smallest file counted; FILES_MIN by default
 */

/**
 * The ranking: every indexed file of at least min inside the scope; with a search, those
 * whose name matches plus every directory of positive size inside the scope whose name
 * matches. Largest first on the basis.
 * @param {Iterable<StoreNode>} files the file index
 * @param {Iterable<StoreNode>} nodes every node of the store
 * @param {(path: string) => boolean} inScope
 * @param {string} query "" for the plain ranking
 * @param {PoolOptions} [options]
 */
export function filesPool(files, nodes, inScope, query, { basis = "size", min = FILES_MIN } = {}) {
  /** @type {StoreNode[]} */
  const pool = [];
  const matches = query ? nameMatcher(query) : null;
  for (const f of files) {
    if (f.s >= min && inScope(f.p) && (!matches || matches(f.n))) pool.push(f);
  }
  if (matches) {
    for (const d of nodes) {
      if (d.f || d.p === THISPC || !(d.s > 0) || !inScope(d.p) || !matches(d.n)) continue;
      pool.push(d);
    }
  }
  return pool.sort((a, b) => sizeOn(b, basis) - sizeOn(a, basis) || compareNames(a.p, b.p));
}

/**
 * The extension of a name: the text after the last dot, lower-cased; "" when the name has no
 * dot, only a leading one, or ends in a dot. A suffix of digits only is a version, not a type
 * (libfoo.so.13 is a "so"), so it is passed over; a name whose only suffixes are such
 * versions has no extension.
 * @param {string} name
 */
export function extOf(name) {
  let stem = name;
  for (;;) {
    const dot = stem.lastIndexOf(".");
    if (dot <= 0 || dot === stem.length - 1) return "";
    const ext = stem.slice(dot + 1);
    if (!/^[0-9]+$/.test(ext)) return ext.toLowerCase();
    stem = stem.slice(0, dot);
  }
}

/** The label of the extension "" (no extension). */
export const NO_EXT = "（无扩展名）";

/**
 * @param {string} ext
 */
export function extLabel(ext) {
  return ext === "" ? dlText(NO_EXT) : ext;
}

/** @typedef {{ ext: string, n: number, s: number, al: number }} TypeRecord */

/**
 * A type record's size on the basis.
 * @param {TypeRecord} t
 * @param {SizeBasis} basis
 */
export function typeSize(t, basis) {
  return basis === "al" ? t.al : t.s;
}

/**
 * Count, size and allocated size per extension over the indexed files of at least min
 * inside the scope; largest first on the basis.
 * @param {Iterable<StoreNode>} files
 * @param {(path: string) => boolean} inScope
 * @param {PoolOptions} [options]
 * @returns {TypeRecord[]}
 */
export function typesPool(files, inScope, { basis = "size", min = FILES_MIN } = {}) {
  /** @type {Map<string, TypeRecord>} */
  const byExt = new Map();
  for (const f of files) {
    if (!(f.s >= min) || !inScope(f.p)) continue;
    const ext = extOf(f.n);
    let t = byExt.get(ext);
    if (!t) {
      t = { ext, n: 0, s: 0, al: 0 };
      byExt.set(ext, t);
    }
    t.n++;
    t.s += f.s;
    t.al += alOf(f);
  }
  return [...byExt.values()].sort(
    (a, b) => typeSize(b, basis) - typeSize(a, basis) || compareNames(a.ext, b.ext),
  );
}

/**
 * The ranking search that a type row leads to.
 * @param {string} ext
 */
export function searchForExt(ext) {
  return ext === "" ? "" : "*." + ext;
}

// ---- history ----

/**
 * The previous scan as the history compares against it.
 * @typedef {object} Baseline
 * @property {number} at when it was built (ms), 0 when unknown
 * @property {string} root its roots joined with ","
 * @property {Map<string, number>} m key of each directory → size
 */

/**
 * The baseline from a stored cache text; null for a text that is no cache document.
 * @param {PathStyle} style
 * @param {string | null} text
 * @returns {Baseline | null}
 */
export function parseBaseline(style, text) {
  const doc = parseCacheDoc(text);
  if (!doc) return null;
  /** @type {Map<string, number>} */
  const m = new Map();
  for (const row of doc.nodes) {
    if (!Array.isArray(row) || typeof row[0] !== "string" || row[0] === "") continue;
    const size = row[2];
    m.set(style.key(row[0]), typeof size === "number" && size > 0 ? size : 0);
  }
  const at = typeof doc.at === "number" && doc.at > 0 ? doc.at : 0;
  return { at, root: typeof doc.root === "string" ? doc.root : "", m };
}

/**
 * The baseline covers the same scope: both root lists, by their keys, sorted, are equal.
 * @param {PathStyle} style
 * @param {string} baselineRoot
 * @param {readonly string[]} roots
 */
export function sameScope(style, baselineRoot, roots) {
  return scopeKey(style, baselineRoot.split(",")) === scopeKey(style, roots);
}

/** @typedef {{ node: StoreNode, before: number, delta: number }} GrownDir */

/**
 * Directories of at least DIFF_MIN inside the scope that grew since the baseline (done and
 * larger than before) or are new (done and not in it). Grown by increase, new by size, both
 * largest first and complete; the view cuts them.
 * @param {PathStyle} style
 * @param {Iterable<StoreNode>} nodes
 * @param {Baseline} baseline
 * @param {(path: string) => boolean} inScope
 */
export function diffLists(style, nodes, baseline, inScope) {
  /** @type {GrownDir[]} */
  const grown = [];
  /** @type {StoreNode[]} */
  const added = [];
  for (const d of nodes) {
    if (d.f || d.p === THISPC || !d.done || d.s < DIFF_MIN || !inScope(d.p)) continue;
    const before = baseline.m.get(style.key(d.p));
    if (before === undefined) added.push(d);
    else if (d.s > before) grown.push({ node: d, before, delta: d.s - before });
  }
  grown.sort((a, b) => b.delta - a.delta || compareNames(a.node.p, b.node.p));
  added.sort((a, b) => b.s - a.s || compareNames(a.p, b.p));
  return { grown, added };
}

// ---- CSV ----

/**
 * One field: quoted, with inner quotes doubled, when it holds a quote, a comma, CR or LF.
 * @param {string | number} value
 */
export function csvField(value) {
  const s = String(value);
  return /[",\r\n]/.test(s) ? '"' + s.replaceAll('"', '""') + '"' : s;
}

/**
 * A CSV document: byte-order mark first (spreadsheets then read it as UTF-8), fields
 * separated by ",", lines by CR LF.
 * @param {readonly (string | number)[]} header
 * @param {readonly (readonly (string | number)[])[]} rows
 */
export function csvText(header, rows) {
  const lines = [header, ...rows].map((r) => r.map(csvField).join(","));
  return "\uFEFF" + lines.join("\r\n") + "\r\n";
}

/**
 * The whole ranking, search results included, not only the rows shown.
 * @param {readonly StoreNode[]} pool
 */
export function filesCsv(pool) {
  return csvText(
    ["排名", "完整路径", "名称", "类型", "大小(字节)", "占用(字节)", "大小(可读)"].map(dlText),
    pool.map((n, i) => [i + 1, n.p, n.n, dlText(n.f ? "文件" : "目录"), n.s, alOf(n), fmt(n.s)]),
  );
}

/**
 * @param {readonly TypeRecord[]} types
 */
export function typesCsv(types) {
  return csvText(
    ["扩展名", "文件数", "大小(字节)", "占用(字节)", "大小(可读)"].map(dlText),
    types.map((t) => [extLabel(t.ext), t.n, t.s, t.al, fmt(t.s)]),
  );
}

/**
 * The comparison: every grown directory with its sizes before and now, then every new one.
 * @param {readonly GrownDir[]} grown
 * @param {readonly StoreNode[]} added
 */
export function diffCsv(grown, added) {
  return csvText(
    ["类别", "完整路径", "上次(字节)", "本次(字节)", "增量(字节)", "本次(可读)", "增量(可读)"].map(dlText),
    [
      ...grown.map((g) => [
        dlText("增长"),
        g.node.p,
        g.before,
        g.node.s,
        g.delta,
        fmt(g.node.s),
        fmt(g.delta),
      ]),
      ...added.map((d) => [dlText("新增"), d.p, "", d.s, "", fmt(d.s), ""]),
    ],
  );
}
