import { describe, expect, it } from "vitest";
import { THISPC, posixStyle, windowsStyle } from "../../ui/path-style.js";
import {
  REST_NAME,
  alOf,
  applyEvent,
  applyFsBatch,
  applyListing,
  childrenWithRest,
  buildCacheDoc,
  createRelisting,
  createStoreData,
  dropScopeData,
  ensurePcRoot,
  noteRelisted,
  propDelta,
  removeSubtree,
  restOf,
  restoreCacheDoc,
  rootsSummary,
} from "../../ui/store.js";
import { SIZE_BASIS_KEY, loadSizeBasis, saveSizeBasis, sizeOn } from "../../ui/size-basis.js";

const MiB = 1024 * 1024;
const BIG = 10 * MiB;

/** @typedef {import("../../ui/store.js").StoreData} StoreData */
/** @typedef {import("../../ui/store.js").ScanEntry} ScanEntry */
/** @typedef {import("../../ui/store.js").StoreNode} StoreNode */

/**
 * @param {StoreData} data
 * @param {string} path
 */
function node(data, path) {
  return data.store.get(data.style.key(path));
}

/**
 * The tree below a path as plain data, children in name order, to compare stores built in
 * different orders.
 * @param {StoreData} data
 * @param {string} path
 * @returns {unknown}
 */
function shape(data, path) {
  const n = node(data, path);
  if (!n) return null;
  return {
    n: n.n,
    p: n.p,
    s: n.s,
    al: alOf(n),
    f: n.f,
    done: n.done,
    c: n.c
      .map((c) => shape(data, c.p))
      .sort((a, b) => String(/** @type {any} */ (a).n).localeCompare(/** @type {any} */ (b).n)),
  };
}

/**
 * @param {StoreData} data
 * @param {ScanEntry[]} records
 */
function applyAll(data, records, propagate = false) {
  for (const r of records) applyEvent(data, r, propagate);
}

describe("applyEvent", () => {
  const winRecords = [
    { path: "C:\\", parent: "", name: "C:\\", size: 30, al: 40, done: true, file: false },
    { path: "C:\\a", parent: "C:\\", name: "a", size: 30, al: 40, done: true, file: false },
    { path: "C:\\a\\b", parent: "C:\\a", name: "b", size: 20, al: 24, done: true, file: false },
    {
      path: "C:\\a\\b\\big.iso",
      parent: "C:\\a\\b",
      name: "big.iso",
      size: 20,
      al: 24,
      done: true,
      file: true,
    },
  ];
  const posixRecords = [
    { path: "/tmp/x", parent: "/tmp", name: "x", size: 30, al: 40, done: true, file: false },
    { path: "/tmp/x/a", parent: "/tmp/x", name: "a", size: 30, al: 40, done: true, file: false },
    { path: "/tmp/x/a/B", parent: "/tmp/x/a", name: "B", size: 20, al: 24, done: true, file: false },
    { path: "/tmp/x/a/b", parent: "/tmp/x/a", name: "b", size: 10, al: 12, done: true, file: true },
  ];

  it.each([
    ["windows", windowsStyle, winRecords, "C:\\"],
    ["posix", posixStyle, posixRecords, "/tmp/x"],
  ])("builds the same tree whatever the order of the records (%s)", (_name, style, records, top) => {
    const inOrder = createStoreData(style);
    applyAll(inOrder, records);
    const reversed = createStoreData(style);
    applyAll(reversed, [...records].reverse());
    expect(shape(reversed, top)).toEqual(shape(inOrder, top));
    expect(reversed.store.size).toBe(inOrder.store.size);
    expect([...reversed.fileIndex.keys()].sort()).toEqual([...inOrder.fileIndex.keys()].sort());
  });

  it("creates missing ancestors with zero size, not done, that their own records fill in later", () => {
    const data = createStoreData(windowsStyle);
    applyEvent(data, winRecords[2], false);
    expect(shape(data, "C:\\")).toEqual({
      n: "C:\\",
      p: "C:\\",
      s: 0,
      al: 0,
      f: false,
      done: false,
      c: [
        {
          n: "a",
          p: "C:\\a",
          s: 0,
          al: 0,
          f: false,
          done: false,
          c: [{ n: "b", p: "C:\\a\\b", s: 20, al: 24, f: false, done: true, c: [] }],
        },
      ],
    });
    applyEvent(data, winRecords[1], false);
    expect(node(data, "c:\\A")).toMatchObject({ s: 30, al: 40, done: true });
    expect(node(data, "C:\\").c).toHaveLength(1);
  });

  it("keys follow the path style: one node for any case on Windows, two on Linux", () => {
    const win = createStoreData(windowsStyle);
    applyAll(win, [
      { path: "C:\\Data", size: 1, done: true },
      { path: "c:\\DATA", size: 2, done: true },
    ]);
    expect(node(win, "c:\\data")).toMatchObject({ p: "C:\\Data", s: 2 });
    const posix = createStoreData(posixStyle);
    applyAll(posix, [
      { path: "/x/Data", size: 1, done: true },
      { path: "/x/data", size: 2, done: true },
    ]);
    expect(node(posix, "/x/Data")?.s).toBe(1);
    expect(node(posix, "/x/data")?.s).toBe(2);
    expect(node(posix, "/x")?.c).toHaveLength(2);
  });

  it("keeps the name when a record's name is empty, and takes a new non-empty one", () => {
    const data = createStoreData(posixStyle);
    applyEvent(data, { path: "/r/dir", name: "dir", size: 5, done: true }, false);
    applyEvent(data, { path: "/r/dir", name: "", size: 7, done: false }, false);
    expect(node(data, "/r/dir")).toMatchObject({ n: "dir", s: 7, done: false });
    applyEvent(data, { path: "/r/dir", size: 8 }, false);
    expect(node(data, "/r/dir")?.n).toBe("dir");
    applyEvent(data, { path: "/r/dir", name: "Dir2", size: 8 }, false);
    expect(node(data, "/r/dir")?.n).toBe("Dir2");
  });

  it("only ever sets dup, cloud, denied and file; summarized follows each record", () => {
    const data = createStoreData(windowsStyle);
    const path = "C:\\x\\f.bin";
    applyEvent(data, { path, size: BIG, al: 0, done: true, file: true, cloud: true, dup: true }, false);
    applyEvent(data, { path, size: BIG, al: BIG, done: true, file: false }, false);
    expect(node(data, path)).toMatchObject({ f: true, cloud: true, dup: true, al: BIG });
    expect(data.fileIndex.get("c:\\x\\f.bin")).toBe(node(data, path));

    applyEvent(data, { path: "C:\\x\\Locked", size: 0, done: true, denied: true, summarized: true }, false);
    applyEvent(data, { path: "C:\\x\\Locked", size: 3, done: true }, false);
    expect(node(data, "C:\\x\\Locked")).toMatchObject({ denied: true, summarized: false, s: 3 });
    expect([...data.deniedSeen]).toEqual(["c:\\x\\locked"]);
  });

  it("lets the logical size stand in for a missing allocated size", () => {
    const data = createStoreData(posixStyle);
    applyEvent(data, { path: "/a", size: 100, done: true }, false);
    expect(node(data, "/a")?.al).toBe(100);
    expect(alOf(undefined)).toBe(0);
    expect(alOf({ n: "x", p: "/x", s: 9, f: true, c: [], done: true })).toBe(9);
  });

  it("propagates growth to the ancestors only when asked and never for summarized records", () => {
    const data = createStoreData(posixStyle);
    applyAll(data, [
      { path: "/r", size: 100, al: 100, done: true },
      { path: "/r/d", size: 100, al: 100, done: true },
      { path: "/r/d/f", size: 40, al: 40, done: true, file: true },
    ]);
    expect(node(data, "/r")?.s).toBe(100);

    applyEvent(data, { path: "/r/d/f", size: 60, al: 64, done: true, file: true }, true);
    expect(node(data, "/r/d")).toMatchObject({ s: 120, al: 124 });
    expect(node(data, "/r")).toMatchObject({ s: 120, al: 124 });

    applyEvent(data, { path: "/r/d/s", size: 500, al: 500, done: true, summarized: true }, true);
    expect(node(data, "/r")).toMatchObject({ s: 120, al: 124 });
  });
});

describe("propDelta", () => {
  it("never goes below zero and changes only the sizes with a delta", () => {
    const data = createStoreData(windowsStyle);
    applyAll(data, [
      { path: "C:\\", size: 50, al: 80, done: true },
      { path: "C:\\a", size: 30, al: 20, done: true },
      { path: "C:\\a\\b", size: 10, al: 10, done: true },
    ]);
    propDelta(data, "C:\\a\\b", -40, 0);
    expect(node(data, "C:\\a")).toMatchObject({ s: 0, al: 20 });
    expect(node(data, "C:\\")).toMatchObject({ s: 10, al: 80 });
    propDelta(data, "C:\\a\\b", 0, -50);
    expect(node(data, "C:\\a")).toMatchObject({ s: 0, al: 0 });
    expect(node(data, "C:\\")).toMatchObject({ s: 10, al: 30 });
    // The path itself is not touched.
    expect(node(data, "C:\\a\\b")).toMatchObject({ s: 10, al: 10 });
  });

  it("stops at the first ancestor that is not in the store", () => {
    const data = createStoreData(posixStyle);
    applyAll(data, [
      { path: "/r", size: 5, done: true },
      { path: "/r/a/b", size: 5, done: true },
    ]);
    data.store.delete("/r/a");
    propDelta(data, "/r/a/b/c", 7, 7);
    expect(node(data, "/r/a/b")?.s).toBe(12);
    expect(node(data, "/r")?.s).toBe(5);
  });
});

describe("removeSubtree", () => {
  it("takes the node and its descendants out of the store, the file index, expansion and its parent", () => {
    const data = createStoreData(windowsStyle);
    applyAll(data, [
      { path: "C:\\r", size: 3 * BIG, al: 3 * BIG, done: true },
      { path: "C:\\r\\keep", size: BIG, al: BIG, done: true },
      { path: "C:\\r\\Gone", size: 2 * BIG, al: 2 * BIG + 4096, done: true },
      { path: "C:\\r\\Gone\\sub", size: BIG, al: BIG, done: true },
      { path: "C:\\r\\Gone\\sub\\f.iso", size: BIG, al: BIG, done: true, file: true },
    ]);
    data.expanded.add("C:\\r\\Gone").add("C:\\r\\Gone\\sub").add("C:\\r\\keep");

    expect(removeSubtree(data, "c:\\r\\gone")).toEqual({ s: 2 * BIG, al: 2 * BIG + 4096 });
    expect([...data.store.keys()].sort()).toEqual(["c:\\", "c:\\r", "c:\\r\\keep"]);
    expect(data.fileIndex.size).toBe(0);
    expect([...data.expanded]).toEqual(["C:\\r\\keep"]);
    expect(node(data, "C:\\r")?.c.map((c) => c.n)).toEqual(["keep"]);
    // Ancestors keep their totals: the caller decides what to propagate.
    expect(node(data, "C:\\r")?.s).toBe(3 * BIG);
  });

  it("gives zero totals for an unknown path", () => {
    const data = createStoreData(posixStyle);
    expect(removeSubtree(data, "/nowhere")).toEqual({ s: 0, al: 0 });
  });
});

describe("applyFsBatch", () => {
  function watched() {
    const data = createStoreData(posixStyle);
    applyAll(data, [
      { path: "/w", size: 3 * BIG, al: 3 * BIG, done: true },
      { path: "/w/d", size: 3 * BIG, al: 3 * BIG, done: true },
      { path: "/w/d/e", size: 2 * BIG, al: 2 * BIG, done: true },
      { path: "/w/d/e/big", size: 2 * BIG, al: 2 * BIG, done: true, file: true },
    ]);
    return data;
  }

  it("subtracts a removed directory's whole subtree from every ancestor", () => {
    const data = watched();
    expect(applyFsBatch(data, [{ path: "/w/d/e", kind: "remove", is_dir: false, size: 0, al: 0 }], BIG)).toBe(
      1,
    );
    expect(node(data, "/w/d/e")).toBeUndefined();
    expect(data.fileIndex.size).toBe(0);
    expect(node(data, "/w/d")).toMatchObject({ s: BIG, al: BIG });
    expect(node(data, "/w")).toMatchObject({ s: BIG, al: BIG });
  });

  it("never takes an ancestor below zero", () => {
    const data = watched();
    node(data, "/w").s = BIG;
    applyFsBatch(data, [{ path: "/w/d/e", kind: "remove", is_dir: false, size: 0, al: 0 }], BIG);
    expect(node(data, "/w")).toMatchObject({ s: 0, al: BIG });
  });

  it("counts a remove outside the store without changing anything", () => {
    const data = watched();
    const before = shape(data, "/w");
    expect(
      applyFsBatch(data, [{ path: "/w/nothing", kind: "remove", is_dir: false, size: 0, al: 0 }], BIG),
    ).toBe(1);
    expect(shape(data, "/w")).toEqual(before);
  });

  it("ignores a new small file, adds a new big one and grows the ancestors of a known one", () => {
    const data = watched();
    const small = { path: "/w/d/small", kind: "upsert", is_dir: false, size: 5 * MiB, al: 5 * MiB };
    expect(applyFsBatch(data, [small], BIG)).toBe(0);
    expect(node(data, "/w/d/small")).toBeUndefined();

    const batch = [
      { path: "/w/new.iso", kind: "upsert", is_dir: false, size: 12 * MiB, al: 12 * MiB + 4096 },
      { path: "/w/d/e/big", kind: "upsert", is_dir: false, size: 2 * BIG + 100, al: 2 * BIG + 4096 },
    ];
    expect(applyFsBatch(data, batch, BIG)).toBe(2);
    expect(node(data, "/w/new.iso")).toMatchObject({ f: true, done: true, s: 12 * MiB });
    expect(data.fileIndex.has("/w/new.iso")).toBe(true);
    expect(node(data, "/w/d/e")).toMatchObject({ s: 2 * BIG + 100, al: 2 * BIG + 4096 });
    expect(node(data, "/w")).toMatchObject({ s: 3 * BIG + 12 * MiB + 100, al: 3 * BIG + 12 * MiB + 8192 });
  });

  it("adds a new directory once, not done and empty, and skips records without a path", () => {
    const data = watched();
    const dir = { path: "/w/d/newdir", kind: "upsert", is_dir: true, size: 0, al: 0 };
    expect(applyFsBatch(data, [dir, { kind: "remove" }, null, { path: "", kind: "remove" }], BIG)).toBe(1);
    expect(node(data, "/w/d/newdir")).toMatchObject({ s: 0, done: false, f: false, n: "newdir" });
    expect(applyFsBatch(data, [dir], BIG)).toBe(0);
    expect(node(data, "/w")?.s).toBe(3 * BIG);
  });
});

describe("an incremental scan over a kept picture", () => {
  /** @param {string} path @param {number} size */
  const dir = (path, size) => ({ path, size, al: size, done: true });
  /** @param {string} path @param {number} size */
  const big = (path, size) => ({ path, size, al: size, done: true, file: true });
  /** @param {string} path */
  const listing = (path) => ({ path, size: 0, al: 0 });

  /** The picture of the previous scan: /r with a, b (holding b/x and a large file) and c. */
  function previous() {
    const data = createStoreData(posixStyle);
    applyAll(data, [
      big("/r/a/old.iso", BIG),
      dir("/r/a", BIG + 10),
      dir("/r/b/x", 5),
      big("/r/b/gone.iso", BIG),
      dir("/r/b", BIG + 5),
      dir("/r/c", 7),
      dir("/r", 2 * BIG + 22),
    ]);
    return data;
  }

  /**
   * @param {StoreData} data
   * @param {ScanEntry[]} records
   */
  function rescan(data, records) {
    const relisting = createRelisting();
    for (const r of records) {
      applyEvent(data, r, false);
      noteRelisted(data, relisting, r);
    }
  }

  it("drops what a directory listed anew no longer holds and keeps what was taken over", () => {
    const data = previous();
    // b lost its large file and its subdirectory; a and c were taken over unchanged; the
    // root got a new directory n.
    rescan(data, [
      listing("/r"),
      dir("/r/a", BIG + 10),
      listing("/r/b"),
      listing("/r/b"),
      dir("/r/b", 4),
      dir("/r/c", 7),
      listing("/r/n"),
      dir("/r/n", 3),
      dir("/r", BIG + 24),
    ]);
    expect(node(data, "/r/b/gone.iso")).toBeUndefined();
    expect(node(data, "/r/b/x")).toBeUndefined();
    expect(data.fileIndex.has("/r/b/gone.iso")).toBe(false);
    expect(node(data, "/r/b")?.c).toEqual([]);
    expect(node(data, "/r/a/old.iso")?.s).toBe(BIG);
    expect(node(data, "/r")?.c.map((c) => c.n)).toEqual(["a", "b", "c", "n"]);
  });

  it("drops a directory that went away, with everything below it", () => {
    const data = previous();
    rescan(data, [listing("/r"), dir("/r/b", BIG + 5), dir("/r/c", 7), dir("/r", BIG + 12)]);
    expect(node(data, "/r/a")).toBeUndefined();
    expect(node(data, "/r/a/old.iso")).toBeUndefined();
    expect(shape(data, "/r/b")).toEqual(shape(previous(), "/r/b"));
  });

  it("lists a directory listed anew again: its listed files went, something may stand in a child's place", () => {
    const data = previous();
    applyListing(
      data,
      "/r/c",
      { entries: [{ name: "link", path: "/r/c/link", size: 21, al: 0, kind: "link" }] },
      1234,
    );
    applyListing(data, "/r/a", { entries: [] }, 1234);
    rescan(data, [listing("/r/c"), dir("/r/c", 7), dir("/r/a", BIG + 10), dir("/r", 2 * BIG + 22)]);
    expect(node(data, "/r/c/link")).toBeUndefined();
    expect(node(data, "/r/c")?.listedAt).toBeUndefined();
    // a was taken over unchanged: its listing still holds.
    expect(node(data, "/r/a")?.listedAt).toBe(1234);
  });

  it("changes nothing below a root taken over whole", () => {
    const data = previous();
    rescan(data, [dir("/r", 2 * BIG + 22)]);
    expect(shape(data, "/r")).toEqual(shape(previous(), "/r"));
  });
});

describe("scope data", () => {
  it("drops what lies within the roots and outside the kept ones, pruning the survivors' children", () => {
    const data = createStoreData(windowsStyle);
    applyAll(data, [
      { path: "C:\\", size: 9, done: true },
      { path: "C:\\Users", size: 5, done: true },
      { path: "C:\\Users\\Demo\\f", size: BIG, done: true, file: true },
      { path: "C:\\Windows", size: 4, done: true, denied: true },
      { path: "D:\\", size: 3, done: true },
      { path: "D:\\x", size: 3, done: true, denied: true },
    ]);
    data.expanded.add("C:\\Windows");
    dropScopeData(data, ["C:\\"], ["c:\\users"]);
    expect([...data.store.keys()].sort()).toEqual([
      "c:\\users",
      "c:\\users\\demo",
      "c:\\users\\demo\\f",
      "d:\\",
      "d:\\x",
    ]);
    expect([...data.fileIndex.keys()]).toEqual(["c:\\users\\demo\\f"]);
    expect([...data.deniedSeen]).toEqual(["d:\\x"]);
    expect(data.expanded.size).toBe(0);
  });

  it("builds the virtual root over several roots and sums them", () => {
    const data = createStoreData(windowsStyle);
    applyAll(data, [
      { path: "C:\\", size: 10, al: 12, done: true },
      { path: "D:\\", size: 5, al: 6, done: false },
    ]);
    const pc = ensurePcRoot(data, ["C:\\", "D:\\"], "💻 所有磁盘");
    expect(pc).toMatchObject({ p: THISPC, n: "💻 所有磁盘", s: 15, al: 18, done: false });
    expect(pc?.c.map((c) => c.p)).toEqual(["C:\\", "D:\\"]);
    expect(pc?.c[0]).toBe(node(data, "C:\\"));
    expect(rootsSummary(data, ["C:\\", "E:\\"])).toEqual({ s: 10, al: 12, done: false });
    expect(ensurePcRoot(data, ["C:\\"], "x")).toBeNull();
    expect(data.store.has(THISPC)).toBe(false);
  });
});

describe("cache document", () => {
  function scanned() {
    const data = createStoreData(windowsStyle);
    applyAll(data, [
      { path: "C:\\", name: "C:\\", size: 40 * MiB, al: 41 * MiB, done: true },
      { path: "C:\\One", name: "One", size: MiB, al: MiB, done: true },
      { path: "C:\\Under", name: "Under", size: MiB - 1, al: MiB, done: true },
      { path: "C:\\Locked", name: "Locked", size: 2 * MiB, al: 2 * MiB, done: false, denied: true },
      { path: "C:\\Agg", name: "Agg", size: 3 * MiB, al: 3 * MiB, done: true, summarized: true },
      { path: "C:\\One\\v.iso", name: "v.iso", size: 12 * MiB, al: 0, done: true, file: true, cloud: true },
      { path: "C:\\One\\w.iso", name: "w.iso", size: 0, al: 0, done: true, file: true, dup: true },
      { path: "D:\\", name: "D:\\", size: 50 * MiB, al: 50 * MiB, done: true },
      { path: "D:\\big", name: "big", size: 20 * MiB, al: 20 * MiB, done: true, file: true },
    ]);
    return data;
  }

  it("holds the scope's directories of at least 1 MiB and its files, as fixed rows", () => {
    const data = scanned();
    const doc = buildCacheDoc(data, { roots: ["C:\\"], at: 1700000000000, volUsed: 0, volTotal: 500 });
    expect(Object.keys(doc)).toEqual([
      "v",
      "root",
      "at",
      "volUsed",
      "volTotal",
      "deniedCount",
      "nodes",
      "files",
    ]);
    expect(doc).toMatchObject({
      v: 1,
      root: "C:\\",
      at: 1700000000000,
      volUsed: null,
      volTotal: 500,
      deniedCount: 1,
    });
    expect(doc.nodes).toEqual([
      ["C:\\", "C:\\", 40 * MiB, 41 * MiB, 1, 0, 0],
      ["C:\\One", "One", MiB, MiB, 1, 0, 0],
      ["C:\\Locked", "Locked", 2 * MiB, 2 * MiB, 0, 1, 0],
      ["C:\\Agg", "Agg", 3 * MiB, 3 * MiB, 1, 0, 1],
    ]);
    expect(doc.files).toEqual([
      ["C:\\One\\v.iso", "v.iso", 12 * MiB, 0, 1, 0],
      ["C:\\One\\w.iso", "w.iso", 0, 0, 0, 1],
    ]);
  });

  it("joins several roots and leaves the virtual root out", () => {
    const data = scanned();
    ensurePcRoot(data, ["C:\\", "D:\\"], "pc");
    const doc = buildCacheDoc(data, { roots: ["C:\\", "D:\\"], at: 1, volUsed: 7, volTotal: 9 });
    expect(doc.root).toBe("C:\\,D:\\");
    expect(doc.nodes.map((r) => r[0])).toEqual(["C:\\", "C:\\One", "C:\\Locked", "C:\\Agg", "D:\\"]);
    expect(doc.files.map((r) => r[0])).toEqual(["C:\\One\\v.iso", "C:\\One\\w.iso", "D:\\big"]);
  });

  it("restores into an empty store what it was built from", () => {
    const data = scanned();
    const text = JSON.stringify(buildCacheDoc(data, { roots: ["C:\\"], at: 5, volUsed: 3, volTotal: 9 }));
    const back = createStoreData(windowsStyle);
    expect(restoreCacheDoc(back, text)).toEqual({
      root: "C:\\",
      at: 5,
      deniedCount: 1,
      volUsed: 3,
      volTotal: 9,
    });
    expect(node(back, "C:\\Locked")).toMatchObject({ denied: true, done: false, s: 2 * MiB });
    expect(node(back, "C:\\Agg")?.summarized).toBe(true);
    expect(node(back, "C:\\One\\v.iso")).toMatchObject({ f: true, cloud: true, done: true, al: 0 });
    expect(node(back, "C:\\One\\w.iso")?.dup).toBe(true);
    expect(node(back, "C:\\Under")).toBeUndefined();
    expect(back.deniedSeen.has("c:\\locked")).toBe(true);
    expect(
      JSON.parse(JSON.stringify(buildCacheDoc(back, { roots: ["C:\\"], at: 5, volUsed: 3, volTotal: 9 }))),
    ).toEqual(JSON.parse(text));
  });

  it.each([
    ["not JSON", "{"],
    ["no directory list", JSON.stringify({ v: 1, root: "C:\\", files: [] })],
    ["null", "null"],
  ])("ignores a text with %s", (_what, text) => {
    const data = createStoreData(windowsStyle);
    expect(restoreCacheDoc(data, text)).toBeNull();
    expect(data.store.size).toBe(0);
  });

  it("skips malformed rows and keeps the rest", () => {
    const data = createStoreData(posixStyle);
    const text = JSON.stringify({
      v: 1,
      root: "/r",
      at: 1,
      nodes: [
        [1, 2],
        ["/r", "r", 5, 5, 1, 0, 0],
      ],
      files: [["/r/f"]],
    });
    expect(restoreCacheDoc(data, text)).toMatchObject({ root: "/r", volUsed: 0, volTotal: 0 });
    expect([...data.store.keys()]).toEqual(["/", "/r"]);
  });
});

describe("what a directory holds beyond its known children", () => {
  /** A directory of 52 MB: one 40 MB file known, 12 MB of small files and 4 KiB of its own. */
  function dirWithSmallFiles() {
    const data = createStoreData(posixStyle);
    applyEvent(data, { path: "/d/big", size: 40 * MiB, al: 40 * MiB, done: true, file: true }, false);
    applyEvent(data, { path: "/d", size: 52 * MiB + 4096, al: 52 * MiB + 8192, done: true }, false);
    return data;
  }

  it("stands in for the unitemised part with its size and allocated size, never stored", () => {
    const data = dirWithSmallFiles();
    const dir = /** @type {StoreNode} */ (node(data, "/d"));
    const rest = restOf(dir);
    expect(rest).toMatchObject({
      n: REST_NAME,
      p: "/d",
      s: 12 * MiB + 4096,
      al: 12 * MiB + 8192,
      rest: true,
      f: true,
    });
    expect(childrenWithRest(dir).map((c) => c.n)).toEqual(["big", REST_NAME]);
    expect(dir.c).toHaveLength(1);
    expect(data.store.size).toBe(3); // "/", "/d" and "/d/big"
  });

  it.each([
    ["children that account for everything", 40 * MiB, 40 * MiB],
    ["children that seem to hold more than the directory (a stale total)", 30 * MiB, 30 * MiB],
  ])("is absent for %s", (_, s, al) => {
    const data = dirWithSmallFiles();
    const dir = /** @type {StoreNode} */ (node(data, "/d"));
    dir.s = s;
    dir.al = al;
    expect(restOf(dir)).toBeNull();
    expect(childrenWithRest(dir)).toBe(dir.c);
  });

  it("is absent for a file and for a rest itself", () => {
    const data = dirWithSmallFiles();
    const dir = /** @type {StoreNode} */ (node(data, "/d"));
    expect(restOf(/** @type {StoreNode} */ (node(data, "/d/big")))).toBeNull();
    expect(restOf(/** @type {StoreNode} */ (restOf(dir)))).toBeNull();
  });

  it("shrinks to what a listing did not itemise; the listing changes no total and skips what is known", () => {
    const data = dirWithSmallFiles();
    applyEvent(data, { path: "/", size: 52 * MiB + 4096, al: 52 * MiB + 8192, done: true }, false);
    const listing = {
      entries: [
        { name: "big", path: "/d/big", size: 40 * MiB, al: 40 * MiB, kind: "file" },
        { name: "a", path: "/d/a", size: 8 * MiB, al: 8 * MiB, kind: "file" },
        { name: "b", path: "/d/b", size: 3 * MiB, al: 3 * MiB, kind: "file", dup: true },
        { name: "sub", path: "/d/sub", size: 4096, al: 4096, kind: "dir" },
        { name: "elsewhere", path: "/e/elsewhere", size: 1, al: 1, kind: "file" },
        null,
      ],
    };
    expect(applyListing(data, "/d", listing, 1234)).toBe(2);
    const dir = /** @type {StoreNode} */ (node(data, "/d"));
    expect(dir.listedAt).toBe(1234);
    expect(dir.s).toBe(52 * MiB + 4096);
    expect(node(data, "/")?.s).toBe(52 * MiB + 4096);
    expect(node(data, "/d/b")).toMatchObject({ listed: true, dup: true, f: true, done: true });
    expect(node(data, "/d/sub")).toBeUndefined();
    expect(node(data, "/e/elsewhere")).toBeUndefined();
    expect(restOf(dir)).toMatchObject({ s: MiB + 4096, al: MiB + 8192 });
    // Listed files are not the ranking's: they stay out of the file index and the cache.
    expect(data.fileIndex.has("/d/a")).toBe(false);
    expect(
      buildCacheDoc(data, { roots: ["/"], at: 1, volUsed: 0, volTotal: 0 }).files.map((f) => f[0]),
    ).toEqual(["/d/big"]);
  });

  it("adds nothing for an unknown directory or a reply without entries", () => {
    const data = dirWithSmallFiles();
    expect(applyListing(data, "/nowhere", { entries: [] }, 1)).toBe(0);
    expect(applyListing(data, "/d", {}, 1)).toBe(0);
  });
});

describe("size basis", () => {
  it("follows the logical or the allocated size and remembers only a valid choice", () => {
    const n = { n: "x", p: "/x", s: 10, al: 4096, f: true, c: [], done: true };
    expect(sizeOn(n, "size")).toBe(10);
    expect(sizeOn(n, "al")).toBe(4096);
    /** @type {Map<string, string>} */
    const mem = new Map();
    const storage = {
      getItem: (/** @type {string} */ k) => mem.get(k) ?? null,
      setItem: (/** @type {string} */ k, /** @type {string} */ v) => void mem.set(k, v),
    };
    expect(loadSizeBasis(storage)).toBe("size");
    saveSizeBasis(storage, "al");
    expect(loadSizeBasis(storage)).toBe("al");
    mem.set(SIZE_BASIS_KEY, "bogus");
    expect(loadSizeBasis(storage)).toBe("size");
    const refusing = {
      getItem() {
        throw new Error("denied");
      },
      setItem() {
        throw new Error("denied");
      },
    };
    expect(loadSizeBasis(refusing)).toBe("size");
    expect(() => saveSizeBasis(refusing, "al")).not.toThrow();
  });
});
