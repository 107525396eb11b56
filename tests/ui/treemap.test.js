import { describe, expect, it } from "vitest";
import { REST_NAME } from "../../ui/store.js";
import {
  MINA,
  autoExpandTargets,
  drillTargets,
  layoutInto,
  layoutView,
  paletteColor,
  squarify,
  stableOrder,
  thin,
  worst,
} from "../../ui/treemap.js";

/** @typedef {import("../../ui/store.js").StoreNode} StoreNode */
/** @typedef {import("../../ui/treemap.js").CellBox} CellBox */

/**
 * A directory node; its sizes are its children's sums unless given.
 * @param {string} p
 * @param {StoreNode[]} c
 * @param {{ s?: number, al?: number, done?: boolean }} [o]
 * @returns {StoreNode}
 */
function dir(p, c = [], o = {}) {
  const s = o.s ?? c.reduce((t, x) => t + x.s, 0);
  const al = o.al ?? (o.s !== undefined ? s : c.reduce((t, x) => t + (x.al ?? x.s), 0));
  return { n: p.slice(p.lastIndexOf("/") + 1), p, s, al, f: false, c, done: o.done ?? true };
}

/**
 * @param {string} p
 * @param {number} s
 * @param {number} [al]
 * @returns {StoreNode}
 */
function file(p, s, al = s) {
  return { n: p.slice(p.lastIndexOf("/") + 1), p, s, al, f: true, c: [], done: true };
}

/**
 * @param {StoreNode} node
 * @param {number} w
 * @param {number} h
 * @param {{ expanded?: string[], orderState?: Map<string, string[]>, stackDepth?: number, basis?: "size" | "al" }} [o]
 */
function layout(node, w, h, o = {}) {
  return layoutView(node, w, h, {
    expanded: new Set(o.expanded ?? []),
    orderState: o.orderState ?? new Map(),
    stackDepth: o.stackDepth ?? 0,
    basis: o.basis,
  });
}

/**
 * @param {{ x: number, y: number, w: number, h: number }} a
 * @param {{ x: number, y: number, w: number, h: number }} b
 */
function overlap(a, b) {
  const ox = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
  const oy = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  return Math.max(0, ox) * Math.max(0, oy);
}

const EPS = 1e-6;

describe("squarify", () => {
  it("lays the textbook example out as published", () => {
    // Bruls, Huizing and van Wijk's 6 × 4 example.
    const rects = squarify(
      [6, 6, 4, 3, 2, 2, 1].map((a) => ({ a })),
      0,
      0,
      6,
      4,
    );
    const round = (/** @type {number} */ v) => Math.round(v * 1000) / 1000;
    expect(rects.slice(0, 4).map((r) => [r.item.a, round(r.x), round(r.y), round(r.w), round(r.h)])).toEqual([
      [6, 0, 0, 3, 2],
      [6, 0, 2, 3, 2],
      [4, 3, 0, round(12 / 7), round(7 / 3)],
      [3, round(3 + 12 / 7), 0, round(9 / 7), round(7 / 3)],
    ]);
  });

  it.each([
    ["equal weights", [1, 1, 1, 1, 1, 1, 1, 1], 0, 0, 400, 300],
    ["one dominant item", [1000, 10, 5, 1, 1], 10, 20, 300, 80],
    ["a tall rectangle", [50, 40, 30, 20, 10, 5, 3, 2, 1], 0, 0, 60, 500],
    ["a long tail", Array.from({ length: 300 }, (_, i) => 1 / (i + 1)), 3, 7, 900, 640],
  ])("keeps areas, stays inside and never overlaps: %s", (_name, weights, x, y, w, h) => {
    const sum = weights.reduce((a, b) => a + b, 0);
    const items = weights.map((v) => ({ a: (v / sum) * w * h }));
    const rects = squarify(items, x, y, w, h);
    expect(rects.length).toBe(items.length);
    let total = 0;
    for (const [i, r] of rects.entries()) {
      expect(r.item).toBe(items[i]);
      expect(r.w * r.h).toBeCloseTo(items[i].a, 6);
      expect(r.x).toBeGreaterThanOrEqual(x - EPS);
      expect(r.y).toBeGreaterThanOrEqual(y - EPS);
      expect(r.x + r.w).toBeLessThanOrEqual(x + w + 1e-6 * w);
      expect(r.y + r.h).toBeLessThanOrEqual(y + h + 1e-6 * h);
      total += r.w * r.h;
    }
    expect(total).toBeCloseTo(w * h, 3);
    for (let i = 0; i < rects.length; i++) {
      for (let j = i + 1; j < rects.length; j++) {
        expect(overlap(rects[i], rects[j])).toBeLessThan(1e-6);
      }
    }
  });

  it("stops placing items once the free rectangle has shrunk to a line", () => {
    const rects = squarify([{ a: 100 }, { a: 0.5 }], 0, 0, 101, 1);
    expect(rects.length).toBeLessThanOrEqual(2);
    expect(squarify([{ a: 4 }], 0, 0, 1, 4)).toEqual([]);
  });
});

describe("worst", () => {
  it.each([
    ["an empty row", [], 4, Infinity],
    ["a zero weight", [4, 0], 4, Infinity],
    ["a negative weight", [4, -1], 4, Infinity],
    ["a zero sum", [0, 0], 4, Infinity],
    ["a square", [16], 4, 1],
    ["a strip four times as long as wide", [4], 4, 4],
    ["two unequal items", [8, 2], 5, Math.max((25 * 8) / 100, 100 / (25 * 2))],
  ])("%s", (_name, row, len, want) => {
    expect(worst(row, len)).toBe(want);
  });
});

describe("stableOrder", () => {
  /**
   * @param {number} factor
   */
  function reorder(factor) {
    const orderState = new Map([["/p", ["a", "b"]]]);
    const items = [
      { n: "b", s: 100 * factor },
      { n: "a", s: 100 },
    ];
    return stableOrder(items, "/p", orderState).map((i) => i.n);
  }

  it.each([
    [1.1, ["a", "b"]],
    [1.12, ["a", "b"]],
    [1.13, ["b", "a"]],
  ])("a neighbour %f times as large overtakes only above 1.12", (factor, want) => {
    expect(reorder(factor)).toEqual(want);
  });

  it("keeps the remembered order, appends newcomers and forgets the vanished", () => {
    const orderState = new Map([["/p", ["c", "gone", "a", "b"]]]);
    const items = [
      { n: "a", s: 50 },
      { n: "b", s: 49 },
      { n: "new", s: 48 },
      { n: "c", s: 47 },
    ];
    expect(stableOrder(items, "/p", orderState).map((i) => i.n)).toEqual(["c", "a", "b", "new"]);
    expect(orderState.get("/p")).toEqual(["c", "a", "b", "new"]);
  });

  it("lets a large newcomer reach the front in one call", () => {
    const names = Array.from({ length: 200 }, (_, i) => "d" + i);
    const orderState = new Map([["/p", names]]);
    const items = [{ n: "huge", s: 1e9 }, ...names.map((n, i) => ({ n, s: 1000 - i }))];
    expect(stableOrder(items, "/p", orderState)[0].n).toBe("huge");
  });

  it("holds the layout steady through a render until the 12 % are passed", () => {
    const orderState = new Map();
    const tree = (/** @type {number} */ bSize) =>
      dir("/r", [dir("/r/a", [], { s: 1000 }), dir("/r/b", [], { s: bSize }), dir("/r/c", [], { s: 300 })]);
    const first = (/** @type {number} */ bSize) =>
      layout(tree(bSize), 600, 400, { orderState }).find((c) => c.x === 0 && c.y === 0)?.node.n;
    expect(first(900)).toBe("a");
    expect(first(1100)).toBe("a");
    expect(first(1130)).toBe("b");
    expect(first(1050)).toBe("b");
  });
});

describe("layoutInto", () => {
  it("shows a directory of tiny children as one rest strip over its whole area", () => {
    const kids = Array.from({ length: 2000 }, (_, i) => file("/r/f" + i, 1));
    const cells = layout(dir("/r", kids), 100, 100);
    expect(cells).toHaveLength(1);
    expect(cells[0]).toMatchObject({
      key: "/r\0agg",
      kind: "agg",
      x: 0,
      y: 0,
      w: 100,
      h: 100,
      restCount: 2000,
      restBytes: 2000,
      restCounting: 0,
    });
  });

  it("counts which items of the rest strip are still being counted, so that its label names only that", () => {
    const kids = [
      ...Array.from({ length: 300 }, (_, i) => dir("/r/d" + i, [], { s: 1, done: false })),
      ...Array.from({ length: 300 }, (_, i) => file("/r/f" + i, 1)),
    ];
    const [strip] = layout(dir("/r", kids, { done: false }), 100, 100).filter((c) => c.kind === "agg");
    expect(strip.restCount).toBeGreaterThan(0);
    expect(strip.restCounting).toBeGreaterThan(0);
    expect(strip.restCounting).toBeLessThan(strip.restCount);
  });

  it.each([
    [true, ["dir /r/big", "agg /r\0agg"]],
    [false, ["dir /r/big", "dir /r/small"]],
  ])("a thin item moves into the rest strip only when it is done (done %s)", (done, want) => {
    // The small one would be squeezed into a 10 × 100 column beside the big one.
    const node = dir("/r", [dir("/r/big", [], { s: 39000 }), dir("/r/small", [], { s: 1000, done })]);
    const cells = layout(node, 400, 100);
    expect(cells.map((c) => c.kind + " " + c.key)).toEqual(want);
    if (done) {
      const agg = /** @type {CellBox} */ (cells.find((c) => c.kind === "agg"));
      expect(agg).toMatchObject({ y: 82, h: 18, w: 400, restCount: 1, restBytes: 1000 });
      expect(cells[0]).toMatchObject({ x: 0, y: 0, w: 400, h: 82 });
    } else {
      const small = /** @type {CellBox} */ (cells.find((c) => c.node.n === "small"));
      expect(thin(small.w, small.h)).toBe(true);
    }
  });

  it("keeps every finished cell clear of thin shapes and of the minimum area", () => {
    const kids = Array.from({ length: 5000 }, (_, i) => file("/r/f" + i, Math.floor(1e9 / (i + 1) ** 1.3)));
    const node = dir("/r", kids);
    const cells = layout(node, 1200, 700);
    const k0 = (1200 * 700) / node.s;
    const drawn = cells.filter((c) => c.kind === "file");
    expect(drawn.length).toBeGreaterThan(50);
    for (const c of drawn) expect(c.node.s * k0).toBeGreaterThanOrEqual(MINA);
    const agg = cells.filter((c) => c.kind === "agg");
    expect(agg).toHaveLength(1);
    expect(agg[0].restCount + drawn.length).toBe(5000);
    for (let i = 0; i < cells.length; i++) {
      for (let j = i + 1; j < cells.length; j++) expect(overlap(cells[i], cells[j])).toBeLessThan(1e-6);
    }
  });

  it("gives uncounted children a visible cell however small they are", () => {
    const kids = [
      dir("/r/big", [], { s: 1e9 }),
      ...["x", "y", "z"].map((n) => dir("/r/" + n, [], { s: 0, done: false })),
    ];
    const cells = layout(dir("/r", kids, { done: false }), 800, 500);
    expect(cells.map((c) => c.key).sort()).toEqual(["/r/big", "/r/x", "/r/y", "/r/z"]);
    // Each takes min(3 %, 15 % / 3) of the area.
    for (const c of cells.filter((c) => c.node.n !== "big")) {
      expect((c.w * c.h) / (800 * 500)).toBeCloseTo(0.03 / 1.09, 3);
    }
  });

  it("nests expanded directories under a title bar, with a placeholder while counting", () => {
    const node = dir("/r", [
      dir("/r/a", [dir("/r/a/x", [], { s: 600 }), dir("/r/a/y", [], { s: 400 })]),
      dir("/r/b", [], { s: 800, done: false }),
      dir("/r/c", [], { s: 200 }),
    ]);
    const cells = layout(node, 800, 500, { expanded: ["/r/a", "/r/b"], stackDepth: 2 });
    const byKey = new Map(cells.map((c) => [c.key, c]));
    const a = /** @type {CellBox} */ (byKey.get("/r/a"));
    const x = /** @type {CellBox} */ (byKey.get("/r/a/x"));
    expect(a.expanded).toBe(true);
    expect(x).toMatchObject({ depth: 1, kind: "dir" });
    expect(x.x).toBeCloseTo(a.x + 2);
    expect(x.y).toBeCloseTo(a.y + 16);
    for (const c of [x, /** @type {CellBox} */ (byKey.get("/r/a/y"))]) {
      expect(c.x + c.w).toBeLessThanOrEqual(a.x + a.w - 2 + EPS);
      expect(c.y + c.h).toBeLessThanOrEqual(a.y + a.h + EPS);
    }
    expect(byKey.get("/r/b\0counting")).toMatchObject({ kind: "counting", depth: 1 });
    // Colours start from the depth of the navigation stack.
    expect(cells.filter((c) => c.depth === 0).map((c) => c.color)).toEqual([2, 3, 4]);
  });

  it("draws nothing into a rectangle under 10 px or for an empty total", () => {
    const node = dir("/r", [dir("/r/a", [], { s: 10 })]);
    /** @type {CellBox[]} */
    const out = [];
    const ctx = { expanded: new Set(), orderState: new Map(), stackDepth: 0, out };
    expect(layoutInto(node, 0, 0, 9, 400, "/r", ctx)).toBe(false);
    expect(layoutInto(dir("/z", [dir("/z/a", [], { s: 0 })]), 0, 0, 400, 400, "/z", ctx)).toBe(false);
    expect(out).toEqual([]);
  });
});

describe("a directory's unitemised files", () => {
  const MB = 1e6;

  it("take their share of the area beside the itemised children, as one cell of their own", () => {
    // 52 MB: one 40 MB file itemised, 12 MB of small files that are not.
    const d = dir("/d", [file("/d/big.iso", 40 * MB)], { s: 52 * MB });
    const cells = layout(d, 520, 400);
    expect(cells.map((c) => [c.kind, c.key])).toEqual([
      ["file", "/d/big.iso"],
      ["rest", "/d\0rest"],
    ]);
    const [big, rest] = cells;
    expect((big.w * big.h) / (520 * 400)).toBeCloseTo(40 / 52, 6);
    expect((rest.w * rest.h) / (520 * 400)).toBeCloseTo(12 / 52, 6);
    expect(rest.node).toMatchObject({ n: REST_NAME, p: "/d", rest: true, s: 12 * MB });
    expect([big.share, rest.share, rest.size]).toEqual([40 / 52, 12 / 52, 12 * MB]);
  });

  it("fill an expanded directory that has no itemised children, and nest beside them otherwise", () => {
    const tree = dir("/r", [
      dir("/r/small-files", [], { s: 30 * MB }),
      dir("/r/mixed", [dir("/r/mixed/sub", [file("/r/mixed/sub/x", 20 * MB)])], { s: 30 * MB }),
    ]);
    const cells = layout(tree, 800, 500, { expanded: ["/r/small-files", "/r/mixed"] });
    const byKey = new Map(cells.map((c) => [c.key, c]));
    const outer = /** @type {CellBox} */ (byKey.get("/r/small-files"));
    expect(byKey.get("/r/small-files\0rest")).toMatchObject({
      kind: "rest",
      depth: 1,
      x: outer.x + 2,
      y: outer.y + 16,
      share: 1,
    });
    expect(byKey.get("/r/mixed\0rest")).toMatchObject({ kind: "rest", share: 1 / 3 });
    expect(byKey.get("/r/mixed/sub")).toMatchObject({ kind: "dir", share: 2 / 3 });
  });

  it.each([
    ["is counted", { done: false }, ["dir /r/a", "dir /r/b"]],
    ["is done", { done: true }, ["dir /r/a", "dir /r/b", "rest /r\0rest"]],
  ])("are drawn only once the directory %s", (_name, o, want) => {
    // While a directory is counted, its total runs ahead of its children's records.
    const d = dir("/r", [dir("/r/a", [], { s: 50 }), dir("/r/b", [], { s: 30 })], { s: 100, ...o });
    expect(layout(d, 400, 300).map((c) => c.kind + " " + c.key)).toEqual(want);
  });

  it.each([
    ["alone open no strip", [], ["file"], null],
    ["join a strip drawn anyway", [file("/r/tiny", 20)], ["file", "agg"], { restCount: 2, restBytes: 30 }],
  ])("too small for a cell, %s", (_name, more, kinds, strip) => {
    // Every directory holds a few bytes of its own: they must not cost each one a strip.
    const d = dir("/r", [file("/r/big", 1e9), ...more], { s: 1e9 + 10 + more.length * 20 });
    const cells = layout(d, 400, 300);
    expect(cells.map((c) => c.kind)).toEqual(kinds);
    if (strip) expect(cells[1]).toMatchObject(strip);
    else expect(cells[0]).toMatchObject({ x: 0, y: 0, w: 400, h: 300 });
  });

  it("keep their cell apart from a file of the same name", () => {
    const d = dir("/d", [file("/d/" + REST_NAME, 60)], { s: 100 });
    const keys = layout(d, 400, 300).map((c) => c.key);
    expect(keys).toEqual(["/d/" + REST_NAME, "/d\0rest"]);
  });
});

describe("size basis", () => {
  // A sparse disk image: 8 GB long, 300 MB allocated; beside it 1 GB of ordinary data.
  const tree = dir("/v", [file("/v/disk.img", 8e9, 3e8), file("/v/data.bin", 1e9)]);

  it.each([
    ["size", ["/v/disk.img", "/v/data.bin"], 8 / 9],
    ["al", ["/v/data.bin", "/v/disk.img"], 3 / 13],
  ])("on %s decides the areas, the order and the shares", (basis, order, imgShare) => {
    const cells = layout(tree, 900, 600, { basis: /** @type {"size" | "al"} */ (basis) });
    expect(cells.map((c) => c.key)).toEqual(order);
    const img = /** @type {CellBox} */ (cells.find((c) => c.key === "/v/disk.img"));
    expect((img.w * img.h) / (900 * 600)).toBeCloseTo(imgShare, 6);
    expect(img.share).toBeCloseTo(imgShare, 12);
    expect(img.size).toBe(basis === "al" ? 3e8 : 8e9);
  });

  it("decides which directories an automatic expansion and a click open", () => {
    const t = dir("/t", [
      dir("/t/images", [file("/t/images/a.img", 8e9, 1e8)]),
      dir("/t/data", [dir("/t/data/x", [file("/t/data/x/f", 1e9)])]),
    ]);
    expect(autoExpandTargets(t, 800 * 500, 0.3, 0, undefined, "size")).toEqual(["/t/images"]);
    expect(autoExpandTargets(t, 800 * 500, 0.3, 0, undefined, "al")).toEqual(["/t/data", "/t/data/x"]);
    expect(drillTargets(t, 1, "size")).toEqual(["/t/images", "/t/data"]);
    expect(drillTargets(t, 1, "al")).toEqual(["/t/images", "/t/data", "/t/data/x"]);
  });
});

describe("palette", () => {
  it.each([
    [0, "#3987d8"],
    [11, "#c98a3b"],
    [12, "#3987d8"],
    [-1, "#c98a3b"],
  ])("index %i", (i, want) => {
    expect(paletteColor(i)).toBe(want);
  });
});

describe("autoExpandTargets", () => {
  // Shares 60 / 30 / 8 / 2 % of the root; a is a chain of 90 % children.
  const chain = dir("/r/a/a1", [
    dir("/r/a/a1/a2", [dir("/r/a/a1/a2/a3", [file("/r/a/a1/a2/a3/f", 486)])]),
    file("/r/a/a1/g", 54),
  ]);
  const tree = dir("/r", [
    dir("/r/a", [chain, file("/r/a/h", 60)]),
    dir("/r/b", [dir("/r/b/b1", [file("/r/b/b1/f", 150)]), dir("/r/b/b2", [file("/r/b/b2/f", 150)])]),
    dir("/r/c", [dir("/r/c/c1", [file("/r/c/c1/f", 80)])]),
    dir("/r/d", [], { s: 20 }),
    file("/r/big.iso", 0),
  ]);
  const FULL = 800 * 500;

  it.each([
    [
      "the defaults",
      0.1,
      3,
      FULL,
      ["/r/a", "/r/a/a1", "/r/a/a1/a2", "/r/a/a1/a2/a3", "/r/b", "/r/b/b1", "/r/b/b2"],
    ],
    ["a depth of one", 0.1, 1, FULL, ["/r/a", "/r/a/a1", "/r/b", "/r/b/b1", "/r/b/b2"]],
    [
      "a share of 30 %",
      0.3,
      0,
      FULL,
      ["/r/a", "/r/a/a1", "/r/a/a1/a2", "/r/a/a1/a2/a3", "/r/b", "/r/b/b1", "/r/b/b2"],
    ],
    ["a share of 55 %", 0.55, 0, FULL, ["/r/a", "/r/a/a1", "/r/a/a1/a2", "/r/a/a1/a2/a3"]],
    [
      "any share",
      0,
      0,
      FULL,
      ["/r/a", "/r/a/a1", "/r/a/a1/a2", "/r/a/a1/a2/a3", "/r/b", "/r/b/b1", "/r/b/b2", "/r/c", "/r/c/c1"],
    ],
    // a: 0.6 × 20 000 = 12 000 px², a1: × 0.9 × 0.8 = 8 640, a2: 6 221 (too small); b: 6 000.
    ["a small map", 0, 0, 20000, ["/r/a", "/r/a/a1"]],
    ["a map too small for anything", 0, 0, 10000, []],
  ])("%s", (_name, pct, depth, full, want) => {
    expect(autoExpandTargets(tree, full, pct, depth)).toEqual(want);
  });
});

describe("autoExpandTargets with unitemised files", () => {
  it("takes shares of the directory's own total, not of its itemised children", () => {
    // "big" holds 20 % of /r; the other 80 % are files the scan did not itemise.
    const t = dir("/r", [dir("/r/big", [file("/r/big/f", 20)])], { s: 100 });
    expect(autoExpandTargets(t, 800 * 500, 0.3, 0)).toEqual([]);
    expect(autoExpandTargets(t, 800 * 500, 0.1, 0)).toEqual(["/r/big"]);
  });
});

describe("drillTargets", () => {
  const tree = dir("/x", [
    dir("/x/y", [
      dir("/x/y/y1", [
        dir("/x/y/y1/only", [dir("/x/y/y1/only/p", [], { s: 500 }), dir("/x/y/y1/only/q", [], { s: 400 })]),
      ]),
      dir("/x/y/y2", [], { s: 100 }),
      dir("/x/y/empty", [], { s: 0 }),
    ]),
    dir("/x/z", [], { s: 50 }),
    file("/x/f", 10),
  ]);

  it.each([
    [0, ["/x/y", "/x/z"]],
    [1, ["/x/y", "/x/z", "/x/y/y1", "/x/y/y2"]],
    [3, ["/x/y", "/x/z", "/x/y/y1", "/x/y/y2", "/x/y/y1/only", "/x/y/y1/only/p", "/x/y/y1/only/q"]],
  ])("follows the dominant child down %i levels", (depth, want) => {
    expect(drillTargets(tree, depth)).toEqual(want);
  });

  it("stops where no child holds 85 %", () => {
    const even = dir("/e", [
      dir("/e/a", [dir("/e/a/x", [], { s: 60 })]),
      dir("/e/b", [dir("/e/b/x", [], { s: 40 })]),
    ]);
    expect(drillTargets(even, 3)).toEqual(["/e/a", "/e/b"]);
  });
});
