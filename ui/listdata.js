// What the list, ranking, type and history views show, worked out without a document: name
// matching, the natural name order, pages, row states, the ranking and type pools, the
// comparison with the previous scan and the CSV texts. listview.js draws them.

import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { THISPC, scopeKey } from "./path-style.js";
import { alOf, parseCacheDoc } from "./store.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./path-style.js").PathStyle} PathStyle */

export const LIST_PAGE_SIZE = 500;
/** The smallest file that the ranking and the type statistics count. */
export const FILES_MIN = 1024 * 1024;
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
 * ? for exactly one.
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
 * A sorted copy of the children. Equal sizes keep a fixed order by name, so that rows do not
 * swap places from one render to the next.
 * @param {readonly StoreNode[]} children
 * @param {ListSort} sort
 */
export function sortChildren(children, sort) {
  const copy = [...children];
  if (sort.key === "name") {
    copy.sort((a, b) => sort.dir * compareNames(a.n, b.n));
  } else {
    copy.sort((a, b) => sort.dir * (a.s - b.s) || compareNames(a.n, b.n));
  }
  return copy;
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
 * The row state, the first that applies: counting, denied, cloud, hard link, ready.
 * @param {StoreNode} node
 * @returns {{ text: string, cls: string }}
 */
export function rowState(node) {
  if (!node.done) return { text: "⟳ 统计中", cls: "st-counting" };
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
 * The ranking: every indexed file of at least FILES_MIN inside the scope; with a search, those
 * whose name matches plus every directory of positive size inside the scope whose name
 * matches. Largest first.
 * @param {Iterable<StoreNode>} files the file index
 * @param {Iterable<StoreNode>} nodes every node of the store
 * @param {(path: string) => boolean} inScope
 * @param {string} query "" for the plain ranking
 */
export function filesPool(files, nodes, inScope, query) {
  /** @type {StoreNode[]} */
  const pool = [];
  const matches = query ? nameMatcher(query) : null;
  for (const f of files) {
    if (f.s >= FILES_MIN && inScope(f.p) && (!matches || matches(f.n))) pool.push(f);
  }
  if (matches) {
    for (const d of nodes) {
      if (d.f || d.p === THISPC || !(d.s > 0) || !inScope(d.p) || !matches(d.n)) continue;
      pool.push(d);
    }
  }
  return pool.sort((a, b) => b.s - a.s || compareNames(a.p, b.p));
}

/**
 * The extension of a name: the text after the last dot, lower-cased; "" when the name has no
 * dot, only a leading one, or ends in a dot.
 * @param {string} name
 */
export function extOf(name) {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return "";
  return name.slice(dot + 1).toLowerCase();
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
 * Count, size and allocated size per extension over the indexed files of at least FILES_MIN
 * inside the scope; largest first.
 * @param {Iterable<StoreNode>} files
 * @param {(path: string) => boolean} inScope
 * @returns {TypeRecord[]}
 */
export function typesPool(files, inScope) {
  /** @type {Map<string, TypeRecord>} */
  const byExt = new Map();
  for (const f of files) {
    if (!(f.s >= FILES_MIN) || !inScope(f.p)) continue;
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
  return [...byExt.values()].sort((a, b) => b.s - a.s || compareNames(a.ext, b.ext));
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
