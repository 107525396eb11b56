// The treemap's geometry: squarified layout, the order hysteresis, the folding of small and
// thin items into the rest strip, and which directories an automatic expansion or a click's
// chain drilling opens. Pure functions over store nodes, so that they run without a document;
// the drawing lives in treemap-view.js.

import { childrenWithRest } from "./store.js";
import { sizeOn } from "./size-basis.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./size-basis.js").SizeBasis} SizeBasis */

/** Directory colours; index i takes entry i modulo 12. */
export const PALETTE = Object.freeze([
  "#3987d8",
  "#2ea88a",
  "#a568d6",
  "#d69a44",
  "#4a7de0",
  "#8fb544",
  "#d46b78",
  "#3fb3c4",
  "#c474ad",
  "#6f8f3d",
  "#8a7fe0",
  "#c98a3b",
]);
export const FILE_COLOR = "#5b6472";
export const REST_COLOR = "#3f3f46";
/** A directory's unitemised files: muted, apart from the palette and from the strip. */
export const OTHER_FILES_COLOR = "#4b5160";
export const COUNTING_COLOR = "#223247";

/** Smallest cell area (px²) for an item that is done. */
export const MINA = 180;
/** Uncounted items guaranteed a cell. */
export const MAX_COUNTING = 120;
/** A neighbour overtakes only once it is this much larger. */
export const ORDER_HYSTERESIS = 1.12;
export const ORDER_MAX_PASSES = 60;
/** Area (px²) below which an automatic expansion would show nothing useful (about 80 × 80). */
export const EXPAND_MIN_AREA = 6400;
/** Share of a directory that a chain drill follows. */
export const DOMINANT_SHARE = 0.85;

/** @param {number} i */
export function paletteColor(i) {
  const n = PALETTE.length;
  return PALETTE[((Math.trunc(i) % n) + n) % n];
}

/**
 * Worst aspect ratio of a row from its sum, smallest and largest weight.
 * @param {number} sum
 * @param {number} min
 * @param {number} max
 * @param {number} len
 */
function worstOf(sum, min, max, len) {
  if (!(min > 0) || !(sum > 0)) return Infinity;
  const l2 = len * len;
  const s2 = sum * sum;
  return Math.max((l2 * max) / s2, s2 / (l2 * min));
}

/**
 * Worst aspect ratio of a row of weights laid along a side of length len.
 * @param {readonly number[]} row
 * @param {number} len
 */
export function worst(row, len) {
  if (!row.length) return Infinity;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  for (const v of row) {
    sum += v;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  return worstOf(sum, min, max, len);
}

/**
 * @template T
 * @typedef {object} Rect
 * @property {T} item
 * @property {number} x
 * @property {number} y
 * @property {number} w
 * @property {number} h
 */

/**
 * Squarified layout of weighted items, in their given order, into a rectangle. Each weight
 * is already a pixel area. Items that no longer fit (the free rectangle has shrunk to a
 * line) get no rectangle.
 * @template {{ a: number }} T
 * @param {readonly T[]} items
 * @param {number} x
 * @param {number} y
 * @param {number} w
 * @param {number} h
 * @returns {Rect<T>[]} rectangles in item order
 */
export function squarify(items, x, y, w, h) {
  /** @type {Rect<T>[]} */
  const out = [];
  let start = 0;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;

  /** Lays out items[start, end) as one row and shrinks the free rectangle by it. */
  const layRow = (/** @type {number} */ end) => {
    if (w >= h) {
      const cw = sum > 0 ? sum / h : 0;
      let yy = y;
      for (let i = start; i < end; i++) {
        const ih = cw > 0 ? items[i].a / cw : 0;
        out.push({ item: items[i], x, y: yy, w: cw, h: ih });
        yy += ih;
      }
      x += cw;
      w -= cw;
    } else {
      const rh = sum > 0 ? sum / w : 0;
      let xx = x;
      for (let i = start; i < end; i++) {
        const iw = rh > 0 ? items[i].a / rh : 0;
        out.push({ item: items[i], x: xx, y, w: iw, h: rh });
        xx += iw;
      }
      y += rh;
      h -= rh;
    }
  };

  let i = 0;
  while (i < items.length && w > 1 && h > 1) {
    const a = items[i].a;
    if (i > start) {
      const len = Math.min(w, h);
      const before = worstOf(sum, min, max, len);
      const after = worstOf(sum + a, Math.min(min, a), Math.max(max, a), len);
      if (after > before) {
        layRow(i);
        start = i;
        sum = 0;
        min = Infinity;
        max = -Infinity;
        continue;
      }
    }
    sum += a;
    if (a < min) min = a;
    if (a > max) max = a;
    i++;
  }
  if (i > start && w > 1 && h > 1) layRow(i);
  return out;
}

/**
 * The order hysteresis: items keep their last drawn order unless one has become more than
 * 12 % larger than the neighbour ahead of it. Remembers the resulting order under parentKey.
 * @template {{ n: string, s: number }} T
 * @param {readonly T[]} items the items with cells, largest first
 * @param {string} parentKey
 * @param {Map<string, string[]>} orderState
 * @returns {T[]}
 */
export function stableOrder(items, parentKey, orderState) {
  const remembered = orderState.get(parentKey);
  /** @type {T[]} */
  let list;
  if (remembered) {
    /** @type {Map<string, T>} */
    const byName = new Map();
    for (const it of items) byName.set(it.n, it);
    list = [];
    /** @type {Set<string>} */
    const placed = new Set();
    for (const name of remembered) {
      const it = byName.get(name);
      if (it && !placed.has(name)) {
        list.push(it);
        placed.add(name);
      }
    }
    for (const it of items) if (!placed.has(it.n)) list.push(it);
  } else {
    list = items.slice();
  }
  // Passes run from the back, so that a large newcomer reaches its place in one pass.
  for (let pass = 0; pass < ORDER_MAX_PASSES; pass++) {
    let swapped = false;
    for (let j = list.length - 1; j > 0; j--) {
      if (list[j].s > ORDER_HYSTERESIS * list[j - 1].s) {
        const t = list[j];
        list[j] = list[j - 1];
        list[j - 1] = t;
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  orderState.set(
    parentKey,
    list.map((it) => it.n),
  );
  return list;
}

// Cell keys: a node's path; for the strip, the placeholder and a directory's unitemised
// files, the directory's path and a suffix that no path can hold (names never contain NUL).
export const AGG_SUFFIX = "\0agg";
export const COUNTING_SUFFIX = "\0counting";
export const OTHER_FILES_SUFFIX = "\0rest";

/**
 * One rectangle to draw.
 * @typedef {object} CellBox
 * @property {string} key the node's path, or a directory's path with one of the suffixes above
 * @property {"dir" | "file" | "rest" | "agg" | "counting"} kind "rest" stands for a directory's
 *   files that the scan did not itemise (its node is the rest node, whose path is the directory's)
 * @property {StoreNode} node the item; for the strip and the placeholder, the directory they lie in
 * @property {number} x
 * @property {number} y
 * @property {number} w
 * @property {number} h
 * @property {number} color palette index
 * @property {number} depth levels below the current directory (0 for its children)
 * @property {boolean} expanded
 * @property {number} size the item's size on the basis (the strip: its bytes)
 * @property {number} share the item's part of its directory's total on the basis (0 to 1)
 * @property {number} restCount items in the rest strip
 * @property {number} [restCounting] of them, those still being counted
 * @property {number} restBytes their bytes
 */

/**
 * What a layout reads and where it writes.
 * @typedef {object} LayoutContext
 * @property {ReadonlySet<string>} expanded paths of expanded directories
 * @property {Map<string, string[]>} orderState last drawn order per parent key
 * @property {number} stackDepth depth of the navigation stack (shifts the colours)
 * @property {SizeBasis} basis which size areas, order and shares follow
 * @property {CellBox[]} out
 */

/**
 * A directory's children as drawn: with its unitemised files once it is counted. While it is
 * counted, its total runs ahead of its children's records (subdirectories not yet reported),
 * so the difference is not yet its files.
 * @param {StoreNode} node
 * @returns {StoreNode[]}
 */
export function drawnChildren(node) {
  return node.done ? childrenWithRest(node) : node.c;
}

/**
 * What a directory holds on the basis: its children and its unitemised files together, which
 * is its own total unless the children hold more (a total not yet updated).
 * @param {StoreNode} node
 * @param {SizeBasis} basis
 */
export function dirTotal(node, basis) {
  let t = 0;
  for (const c of drawnChildren(node)) t += sizeOn(c, basis);
  return t;
}

/**
 * A child with the weight it is laid out by.
 * @typedef {object} Item
 * @property {StoreNode} node
 * @property {string} n name in the order hysteresis (the rest node's cannot clash with a file's)
 * @property {number} s real size on the basis
 * @property {number} ls layout size
 * @property {boolean} done
 * @property {number} a pixel area, set before each squarify
 */

/**
 * Lays out one directory's children into a rectangle, expanded children recursively, and
 * appends the cells to ctx.out.
 * @param {StoreNode} node
 * @param {number} x0
 * @param {number} y0
 * @param {number} w0
 * @param {number} h0
 * @param {string} key parent key of the cells: the current directory, or the expanded child's path
 * @param {LayoutContext} ctx
 * @param {number} [depth]
 * @returns {boolean} whether anything was drawn
 */
export function layoutInto(node, x0, y0, w0, h0, key, ctx, depth = 0) {
  const kids = drawnChildren(node);
  if (!kids.length || w0 < 10 || h0 < 10) return false;
  const basis = ctx.basis;
  /** @type {Item[]} */
  const items = [];
  let tot = 0;
  let itemCount = 0;
  for (const c of kids) {
    const s = sizeOn(c, basis);
    tot += s;
    if (s > 0 || !c.rest) itemCount++;
    // The unitemised files are not being counted as a directory is: they take no counting slot.
    items.push({ node: c, n: c.rest ? OTHER_FILES_SUFFIX : c.n, s, ls: s, done: c.done || !!c.rest, a: 0 });
  }
  if (!(tot > 0)) return false;

  items.sort((a, b) => b.s - a.s);
  const k0 = (w0 * h0) / tot;
  let count = 0;
  for (const c of items) {
    if (!c.done && ++count >= MAX_COUNTING) break;
  }
  const visFrac = count > 0 ? Math.min(0.03, 0.15 / count) : 0;
  const minVisBytes = tot * visFrac;

  /** @type {Item[]} */
  let cells = [];
  let restBytes = 0;
  let restCount = 0;
  let restCounting = 0;
  // Unitemised files too small for a cell: every directory has some (its own blocks at
  // least), so they open no strip of their own and join one only when it is drawn anyway.
  let tinyOther = 0;
  let countingSeen = 0;
  for (const c of items) {
    const counting = !c.done;
    if ((counting && countingSeen++ < count) || c.s * k0 >= MINA) {
      if (counting && c.s < minVisBytes) c.ls = minVisBytes;
      cells.push(c);
    } else if (c.node.rest) {
      tinyOther = c.s;
    } else {
      restBytes += c.s;
      restCount++;
      if (counting) restCounting++;
    }
  }

  /** The rest strip over the whole rectangle, standing for every child. */
  const restOnly = () => {
    pushRest(ctx, node, key, x0, y0, w0, h0, depth, itemCount, tot, tot, items.filter((c) => !c.done).length);
    return true;
  };
  if (!cells.length) return restOnly();

  cells = stableOrder(cells, key, ctx.orderState);

  /** @param {number} good */
  const stripHeight = (good) =>
    restCount
      ? Math.max(18, Math.min(Math.round((h0 * restBytes) / (good + restBytes)), Math.round(h0 * 0.4)))
      : 0;
  const goodOf = () => {
    let g = 0;
    for (const c of cells) g += c.ls;
    return g;
  };

  /** @type {Rect<Item>[] | null} */
  let rects = null;
  let placedFor = -1;
  for (let pass = 0; pass < 4; pass++) {
    const good = goodOf();
    if (!(good > 0)) {
      cells = [];
      break;
    }
    const avail = h0 - stripHeight(good);
    if (avail < 10) break;
    const scale = (w0 * avail) / good;
    for (const c of cells) c.a = c.ls * scale;
    rects = squarify(cells, x0, y0, w0, avail);
    placedFor = cells.length;
    /** @type {Map<Item, Rect<Item>>} */
    const rectOf = new Map();
    for (const r of rects) rectOf.set(r.item, r);
    /** @type {Item[]} */
    const keep = [];
    for (const c of cells) {
      const r = rectOf.get(c);
      if (c.done && (!r || thin(r.w, r.h))) {
        if (c.node.rest) {
          tinyOther = c.s;
        } else {
          restBytes += c.s;
          restCount++;
        }
      } else {
        keep.push(c);
      }
    }
    if (keep.length === cells.length) break;
    cells = keep;
    rects = null;
  }

  if (restCount > 0 && tinyOther > 0) {
    restBytes += tinyOther;
    restCount++;
  }
  const good = goodOf();
  const strip = stripHeight(good);
  const avail = h0 - strip;
  if (!(good > 0) || avail < 10) return restOnly();
  if (!rects || placedFor !== cells.length) {
    const scale = (w0 * avail) / good;
    for (const c of cells) c.a = c.ls * scale;
    rects = squarify(cells, x0, y0, w0, avail);
  }

  const colorBase = ctx.stackDepth;
  for (let i = 0; i < rects.length; i++) {
    const { item, x, y, w, h } = rects[i];
    const child = item.node;
    const expanded = !child.f && ctx.expanded.has(child.p);
    ctx.out.push({
      key: child.rest ? child.p + OTHER_FILES_SUFFIX : child.p,
      kind: child.rest ? "rest" : child.f ? "file" : "dir",
      node: child,
      x,
      y,
      w,
      h,
      color: colorBase + i,
      depth,
      expanded,
      size: item.s,
      share: item.s / tot,
      restCount: 0,
      restBytes: 0,
    });
    if (!expanded) continue;
    const ix = x + 2;
    const iy = y + 16;
    const iw = Math.max(0, w - 4);
    const ih = Math.max(0, h - 16);
    const drewInside = layoutInto(child, ix, iy, iw, ih, child.p, ctx, depth + 1);
    // Children cover the inner rectangle; the placeholder stands in while none are known.
    if (!child.done && !drewInside) {
      ctx.out.push({
        key: child.p + COUNTING_SUFFIX,
        kind: "counting",
        node: child,
        x: ix,
        y: iy,
        w: iw,
        h: ih,
        color: 0,
        depth: depth + 1,
        expanded: false,
        size: 0,
        share: 0,
        restCount: 0,
        restBytes: 0,
      });
    }
  }
  if (restCount > 0 && strip > 0) {
    pushRest(ctx, node, key, x0, y0 + avail, w0, strip, depth, restCount, restBytes, tot, restCounting);
  }
  return true;
}

/**
 * A side below 5 px or a side ratio above 7.
 * @param {number} w
 * @param {number} h
 */
export function thin(w, h) {
  const lo = Math.min(w, h);
  const hi = Math.max(w, h);
  return lo < 5 || hi > 7 * lo;
}

/**
 * @param {LayoutContext} ctx
 * @param {StoreNode} node
 * @param {string} key
 * @param {number} x
 * @param {number} y
 * @param {number} w
 * @param {number} h
 * @param {number} depth
 * @param {number} count
 * @param {number} bytes
 * @param {number} tot the directory's total on the basis
 * @param {number} [counting] how many of the items are still being counted
 */
function pushRest(ctx, node, key, x, y, w, h, depth, count, bytes, tot, counting = 0) {
  ctx.out.push({
    key: key + AGG_SUFFIX,
    kind: "agg",
    node,
    x,
    y,
    w,
    h,
    color: 0,
    depth,
    expanded: false,
    size: bytes,
    share: tot > 0 ? bytes / tot : 0,
    restCount: count,
    restBytes: bytes,
    restCounting: counting,
  });
}

/**
 * The cells of the current directory over the whole pane.
 * @param {StoreNode} node
 * @param {number} w
 * @param {number} h
 * @param {{ expanded: ReadonlySet<string>, orderState: Map<string, string[]>, stackDepth: number, basis?: SizeBasis }} opts
 * @returns {CellBox[]}
 */
export function layoutView(node, w, h, opts) {
  /** @type {LayoutContext} */
  const ctx = { ...opts, basis: opts.basis ?? "size", out: [] };
  layoutInto(node, 0, 0, w, h, node.p, ctx);
  return ctx.out;
}

/** @param {StoreNode} n */
const isOpenableDir = (n) => !n.f && n.c.length > 0;

/**
 * Directories that an automatic expansion opens below node: those large enough in share and
 * in estimated area, walked down to maxDepth (0 = any). Shares are of each directory's own
 * total on the basis, its unitemised files included.
 * @param {StoreNode} node the current directory
 * @param {number} full the map's pixel area
 * @param {number} pct share threshold (0 = any)
 * @param {number} maxDepth depth limit (0 = any)
 * @param {number} [minArea]
 * @param {SizeBasis} [basis]
 * @returns {string[]} paths, parents before their children
 */
export function autoExpandTargets(node, full, pct, maxDepth, minArea = EXPAND_MIN_AREA, basis = "size") {
  /** @type {string[]} */
  const out = [];

  /**
   * @param {StoreNode} dir
   * @param {number} area
   * @param {number} depth
   * @param {number} factor the part of an area that its children get
   */
  const walk = (dir, area, depth, factor) => {
    if (maxDepth > 0 && depth >= maxDepth) return;
    const tot = dirTotal(dir, basis);
    if (!(tot > 0)) return;
    for (const c of dir.c) {
      if (!isOpenableDir(c)) continue;
      const share = sizeOn(c, basis) / tot;
      if (pct > 0 && share < pct) continue;
      const est = area * share * factor;
      if (est < minArea) continue;
      out.push(c.p);
      // Title bars and margins take about a fifth of an expanded cell.
      walk(c, est, depth + 1, 0.8);
    }
  };
  walk(node, full, -1, 1);
  return out;
}

/**
 * Directories that a click on node opens besides node itself: every child directory of
 * positive size, then down a chain of dominant children, so that a single-child chain such
 * as one user folder still shows something new.
 * @param {StoreNode} node
 * @param {number} maxDepth
 * @param {SizeBasis} [basis]
 * @returns {string[]}
 */
export function drillTargets(node, maxDepth, basis = "size") {
  /** @param {StoreNode} n */
  const dirs = (n) => n.c.filter((c) => !c.f && sizeOn(c, basis) > 0);
  const out = dirs(node).map((c) => c.p);
  let cur = node;
  for (let i = 0; i < maxDepth; i++) {
    const ds = dirs(cur);
    if (!ds.length) break;
    let total = 0;
    for (const d of ds) total += sizeOn(d, basis);
    const dom = ds.length === 1 ? ds[0] : ds.find((d) => sizeOn(d, basis) >= DOMINANT_SHARE * total);
    if (!dom) break;
    for (const d of dirs(dom)) out.push(d.p);
    cur = dom;
  }
  return out;
}
