import { describe, expect, it } from "vitest";
import {
  SNAPSHOT_DRILL,
  SNAPSHOT_NODE_BUDGET,
  buildSnapshot,
  condenseTree,
  jsonText,
  snapshotText,
} from "../../ui/ai-snapshot.js";
import { THISPC, posixStyle, windowsStyle } from "../../ui/path-style.js";
import {
  applyEvent,
  applyListing,
  buildCacheDoc,
  createStoreData,
  ensurePcRoot,
  removeSubtree,
  restoreCacheDoc,
} from "../../ui/store.js";

/** @typedef {import("../../ui/store.js").StoreData} StoreData */
/** @typedef {import("../../ui/store.js").ScanEntry} ScanEntry */
/** @typedef {import("../../ui/store.js").StoreNode} StoreNode */
/** @typedef {import("../../ui/ai-snapshot.js").SnapshotNode} SnapshotNode */
/** @typedef {import("../../ui/ai-snapshot.js").SnapshotScope} SnapshotScope */

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
const BIG = 10 * MiB;
const AT = 1_760_000_000_000;

/**
 * Applies a finished record as a scan sends it.
 * @param {StoreData} data
 * @param {string} path
 * @param {number} size
 * @param {Partial<ScanEntry>} [extra]
 */
function put(data, path, size, extra = {}) {
  applyEvent(data, { path, size, done: true, ...extra }, false);
}

/**
 * @param {readonly string[]} roots
 * @param {Partial<SnapshotScope>} [extra]
 * @returns {SnapshotScope}
 */
function scope(roots, extra = {}) {
  return { roots, scanId: 7, scannedAtMs: AT, volUsed: 0, volTotal: 0, bigFileMin: BIG, ...extra };
}

/**
 * @param {StoreData} data
 * @param {SnapshotScope} sc
 */
function snap(data, sc) {
  const s = buildSnapshot(data, sc);
  if (!s) throw new Error("no snapshot");
  return s;
}

/**
 * Names of a node's listed children.
 * @param {SnapshotNode | undefined} node
 */
function names(node) {
  return (node?.c ?? []).map((c) => c.n);
}

/**
 * @param {SnapshotNode} node
 * @param {string} name
 */
function child(node, name) {
  const found = node.c?.find((c) => c.n === name);
  if (!found) throw new Error("no child " + name);
  return found;
}

/**
 * Every node below the top, counted without recursion.
 * @param {SnapshotNode} tree
 */
function countBelow(tree) {
  let count = 0;
  const todo = [...(tree.c ?? [])];
  while (todo.length) {
    const n = /** @type {SnapshotNode} */ (todo.pop());
    count++;
    todo.push(...(n.c ?? []));
  }
  return count;
}

describe("which children a node lists", () => {
  it("lists children from 10 MiB up and adds the smaller ones to agg", () => {
    const data = createStoreData(posixStyle);
    put(data, "/r", 100 * MiB);
    put(data, "/r/dir-at", BIG, { al: BIG + 4096 });
    put(data, "/r/dir-below", BIG - 1, { al: BIG + 8192 });
    put(data, "/r/file-at", BIG, { file: true });
    put(data, "/r/file-below", BIG - 1, { file: true, al: 3 * MiB });
    put(data, "/r/tiny", 0);
    const tree = snap(data, scope(["/r"])).tree;
    expect(names(tree)).toEqual(["dir-at", "file-at"]);
    expect(child(tree, "dir-at").al).toBe(BIG + 4096);
    expect(tree.agg).toEqual({ n: 3, s: 2 * (BIG - 1), al: BIG + 8192 + 3 * MiB });
  });

  it("lists directories before files, each largest first", () => {
    const data = createStoreData(posixStyle);
    put(data, "/r", GiB);
    put(data, "/r/f-small", 11 * MiB, { file: true });
    put(data, "/r/d-small", 12 * MiB);
    put(data, "/r/f-big", 500 * MiB, { file: true });
    put(data, "/r/d-big", 30 * MiB);
    put(data, "/r/d-mid", 20 * MiB);
    put(data, "/r/f-mid", 90 * MiB, { file: true });
    expect(names(snap(data, scope(["/r"])).tree)).toEqual([
      "d-big",
      "d-mid",
      "d-small",
      "f-big",
      "f-mid",
      "f-small",
    ]);
  });

  it("leaves out a listing's files and the unitemised rest: neither is scan data", () => {
    const data = createStoreData(posixStyle);
    // 200 MiB of which the known children hold 40: the rest is the page's drawing only.
    put(data, "/r", 200 * MiB);
    put(data, "/r/d", 40 * MiB);
    applyListing(
      data,
      "/r",
      {
        entries: [
          { name: "big.iso", path: "/r/big.iso", size: 50 * MiB, al: 50 * MiB, kind: "file" },
          { name: "small.txt", path: "/r/small.txt", size: 10, al: 4096, kind: "file" },
        ],
      },
      AT,
    );
    const s = snap(data, scope(["/r"]));
    expect(s.tree.c).toEqual([{ n: "d", p: "/r/d", s: 40 * MiB, al: 40 * MiB }]);
    expect(s.tree.agg).toBeUndefined();
    expect(s.types).toEqual([]);
  });

  it("marks unreadable directories, summarised ones, cloud placeholders and hard links", () => {
    const data = createStoreData(posixStyle);
    put(data, "/r", GiB);
    put(data, "/r/locked", 20 * MiB, { denied: true });
    put(data, "/r/packed", 30 * MiB, { summarized: true });
    put(data, "/r/plain", 15 * MiB);
    put(data, "/r/online.vhd", 40 * MiB, { file: true, cloud: true, al: 0 });
    put(data, "/r/twin.bin", 35 * MiB, { file: true, dup: true });
    put(data, "/r/both.bin", 25 * MiB, { file: true, dup: true, cloud: true });
    const tree = snap(data, scope(["/r"])).tree;
    expect(tree.c).toEqual([
      { n: "packed", p: "/r/packed", s: 30 * MiB, al: 30 * MiB, summarized: true },
      { n: "locked", p: "/r/locked", s: 20 * MiB, al: 20 * MiB, d: true },
      { n: "plain", p: "/r/plain", s: 15 * MiB, al: 15 * MiB },
      { n: "online.vhd", p: "/r/online.vhd", s: 40 * MiB, al: 0, f: true, cloud: true },
      { n: "twin.bin", p: "/r/twin.bin", s: 35 * MiB, al: 35 * MiB, f: true, dup: true },
      { n: "both.bin", p: "/r/both.bin", s: 25 * MiB, al: 25 * MiB, f: true, cloud: true, dup: true },
    ]);
  });
});

describe("the node budget", () => {
  it("lists at most the budget in the whole tree and marks the node it cut", () => {
    const data = createStoreData(posixStyle);
    put(data, "/r", 7000 * 20 * MiB);
    for (let i = 0; i < 7000; i++) put(data, "/r/d" + i, 20 * MiB);
    put(data, "/r/d0/inner", 15 * MiB);
    const tree = snap(data, scope(["/r"])).tree;
    expect(countBelow(tree)).toBe(SNAPSHOT_NODE_BUDGET);
    expect(tree.truncated).toBe(true);
    // The cut children are gone, not aggregated.
    expect(tree.agg).toBeUndefined();
    expect(child(tree, "d0").truncated).toBeUndefined();
    expect(names(child(tree, "d0"))).toEqual(["inner"]);
  });

  it("spends the budget depth first, largest branch first, files after the subdirectories", () => {
    const data = createStoreData(posixStyle);
    put(data, "/r", GiB);
    put(data, "/r/a", 100 * MiB);
    put(data, "/r/a/a1", 50 * MiB);
    put(data, "/r/a/a2", 40 * MiB);
    put(data, "/r/b", 60 * MiB);
    put(data, "/r/b/b1", 30 * MiB);
    put(data, "/r/huge.iso", 400 * MiB, { file: true });
    put(data, "/r/small", MiB);
    const top = /** @type {StoreNode} */ (data.store.get("/r"));

    const four = condenseTree(top, false, 4);
    expect(names(four)).toEqual(["a", "b"]);
    expect(names(child(four, "a"))).toEqual(["a1", "a2"]);
    expect(child(four, "a").truncated).toBeUndefined();
    expect(child(four, "b")).toMatchObject({ truncated: true });
    expect(child(four, "b").c).toBeUndefined();
    expect(four.truncated).toBe(true);
    expect(four.agg).toEqual({ n: 1, s: MiB, al: MiB });

    const six = condenseTree(top, false, 6);
    expect(names(six)).toEqual(["a", "b", "huge.iso"]);
    expect(six.truncated).toBeUndefined();
    expect(JSON.stringify(six).includes("truncated")).toBe(false);
  });

  it("lists a chain of 10 000 levels down to the budget without running out of stack", () => {
    // Built by hand: real paths this deep would hold some 100 MB of text.
    const data = createStoreData(posixStyle);
    /** @type {StoreNode} */
    const top = { n: "deep", p: "/deep", s: 20 * MiB, al: 20 * MiB, done: true, f: false, c: [] };
    data.store.set("/deep", top);
    let at = top;
    for (let i = 1; i <= 10_000; i++) {
      /** @type {StoreNode} */
      const next = { n: "l" + i, p: "/deep/l" + i, s: 20 * MiB, al: 20 * MiB, done: true, f: false, c: [] };
      at.c.push(next);
      at = next;
    }
    const text = /** @type {string} */ (snapshotText(data, scope(["/deep"])));
    /** @type {SnapshotNode} */
    let node = JSON.parse(text).tree;
    let depth = 0;
    while (node.c) {
      node = node.c[0];
      depth++;
    }
    expect(depth).toBe(SNAPSHOT_NODE_BUDGET);
    expect(node).toMatchObject({ n: "l" + SNAPSHOT_NODE_BUDGET, truncated: true });
  });
});

describe("the snapshot around the tree", () => {
  it("writes the members in their fixed order", () => {
    const data = createStoreData(posixStyle);
    put(data, "/home", 64 * MiB, { al: 70 * MiB });
    put(data, "/home/u", 40 * MiB, { al: 44 * MiB, denied: true });
    put(data, "/home/u/a.iso", 12 * MiB, { file: true, dup: true });
    put(data, "/home/u/b", 2 * MiB);
    put(data, "/home/v.mkv", 20 * MiB, { file: true, al: 21 * MiB, cloud: true });
    const text = snapshotText(
      data,
      scope(["/home"], { volUsed: 200 * MiB, volTotal: 1000 * MiB, bigFileMin: 5 * MiB }),
    );
    const u = '{"n":"u","p":"/home/u","s":41943040,"al":46137344,"d":true,';
    const iso = '{"n":"a.iso","p":"/home/u/a.iso","s":12582912,"al":12582912,"f":true,"dup":true}';
    const mkv = '{"n":"v.mkv","p":"/home/v.mkv","s":20971520,"al":22020096,"f":true,"cloud":true}';
    expect(text).toBe(
      '{"app":"vastmere","root":"/home","scanId":7,"scannedAtMs":1760000000000,' +
        '"volUsed":209715200,"volTotal":1048576000,"gap":136314880,' +
        '"rootSize":67108864,"rootAlloc":73400320,"deniedCount":1,' +
        '"tree":{"n":"home","p":"/home","s":67108864,"al":73400320,"c":[' +
        u +
        '"c":[' +
        iso +
        '],"agg":{"n":1,"s":2097152,"al":2097152}},' +
        mkv +
        "]}," +
        '"denied":[{"path":"/home/u","s":41943040,"al":46137344}],' +
        '"types":[{"ext":"mkv","n":1,"s":20971520,"al":22020096},{"ext":"iso","n":1,"s":12582912,"al":12582912}],' +
        '"drill":' +
        JSON.stringify(SNAPSHOT_DRILL) +
        "}",
    );
  });

  it("lists every volume under the virtual root whatever its size, with the roots' totals", () => {
    const data = createStoreData(windowsStyle);
    put(data, "C:\\", 300 * MiB, { al: 310 * MiB });
    put(data, "C:\\big", 250 * MiB);
    put(data, "D:\\", MiB);
    put(data, "E:\\", 0);
    ensurePcRoot(data, ["C:\\", "D:\\", "E:\\"], "💻 所有磁盘");
    const s = snap(data, scope(["C:\\", "D:\\", "E:\\"]));
    expect(s.root).toBe("C:\\,D:\\,E:\\");
    expect(s.tree).toMatchObject({ n: "💻 所有磁盘", p: THISPC, s: 301 * MiB, al: 311 * MiB });
    expect(names(s.tree)).toEqual(["C:\\", "D:\\", "E:\\"]);
    expect(s.tree.agg).toBeUndefined();
    expect(names(child(s.tree, "C:\\"))).toEqual(["big"]);
    expect([s.rootSize, s.rootAlloc]).toEqual([301 * MiB, 311 * MiB]);
  });

  it("gives nothing without the top node", () => {
    const data = createStoreData(posixStyle);
    put(data, "/a", 20 * MiB);
    put(data, "/b", 20 * MiB);
    expect(buildSnapshot(data, scope(["/missing"]))).toBeNull();
    // Two roots but no virtual root over them.
    expect(snapshotText(data, scope(["/a", "/b"]))).toBeNull();
  });

  it("reports the denied directories within the roots only", () => {
    const data = createStoreData(windowsStyle);
    put(data, "C:\\Users", 100 * MiB, { denied: true });
    put(data, "C:\\Users\\x\\secret", 5 * MiB, { al: 6 * MiB, denied: true });
    put(data, "C:\\Users\\gone", 0, { denied: true });
    removeSubtree(data, "C:\\Users\\gone");
    put(data, "C:\\UsersOld", 0, { denied: true });
    put(data, "C:\\Windows\\System32\\config", 0, { denied: true });
    const s = snap(data, scope(["c:\\users"]));
    expect(s.denied).toEqual([
      { path: "C:\\Users", s: 100 * MiB, al: 100 * MiB },
      { path: "C:\\Users\\x\\secret", s: 5 * MiB, al: 6 * MiB },
    ]);
    // The count is the summary's: a denied directory that left the store still counts.
    expect(s.deniedCount).toBe(3);
  });

  it.each([
    ["unknown", 0, 0, { volUsed: null, volTotal: null, gap: null }],
    ["known", 500 * MiB, 2000 * MiB, { volUsed: 500 * MiB, volTotal: 2000 * MiB, gap: 380 * MiB }],
    ["below the scan", 100 * MiB, 2000 * MiB, { volUsed: 100 * MiB, volTotal: 2000 * MiB, gap: -20 * MiB }],
    ["not a number", NaN, NaN, { volUsed: null, volTotal: null, gap: null }],
  ])("volume figures %s", (_, volUsed, volTotal, expected) => {
    const data = createStoreData(posixStyle);
    put(data, "/", 100 * MiB, { al: 120 * MiB });
    expect(snap(data, scope(["/"], { volUsed, volTotal }))).toMatchObject(expected);
  });

  it("keeps the 50 largest types of the ranked files within the roots", () => {
    const data = createStoreData(posixStyle);
    put(data, "/r", GiB);
    for (let i = 0; i < 60; i++) put(data, "/r/f" + i + ".e" + i, BIG + i * MiB, { file: true });
    put(data, "/r/two.e0", BIG + MiB / 2, { file: true });
    put(data, "/other/huge.zzz", GiB, { file: true });
    const s = snap(data, scope(["/r"]));
    expect(s.types).toHaveLength(50);
    expect(s.types.slice(0, 2)).toEqual([
      { ext: "e59", n: 1, s: BIG + 59 * MiB, al: BIG + 59 * MiB },
      { ext: "e58", n: 1, s: BIG + 58 * MiB, al: BIG + 58 * MiB },
    ]);
    expect(s.types.some((t) => t.ext === "zzz")).toBe(false);
    // e0 holds two files and so outweighs e1..e10, which are left out.
    const e0 = 2 * BIG + MiB / 2;
    expect(s.types.at(-1)).toEqual({ ext: "e0", n: 2, s: e0, al: e0 });
    expect(s.types.some((t) => t.ext === "e10")).toBe(false);
  });

  it("shows the restored cache as the scan it came from, without a scan id", () => {
    const scanned = createStoreData(posixStyle);
    put(scanned, "/srv", 300 * MiB, { al: 310 * MiB });
    put(scanned, "/srv/db", 200 * MiB, { summarized: true });
    put(scanned, "/srv/db/dump.sql", 150 * MiB, { file: true, dup: true });
    put(scanned, "/srv/logs", 5 * MiB);
    put(scanned, "/srv/locked", 20 * MiB, { denied: true });
    const doc = buildCacheDoc(scanned, { roots: ["/srv"], at: AT - 5000, volUsed: 900 * MiB, volTotal: 0 });

    const restored = createStoreData(posixStyle);
    const info = /** @type {NonNullable<ReturnType<typeof restoreCacheDoc>>} */ (
      restoreCacheDoc(restored, JSON.stringify(doc))
    );
    const fromCache = snap(
      restored,
      scope(["/srv"], { scanId: null, scannedAtMs: info.at, volUsed: info.volUsed, volTotal: info.volTotal }),
    );
    const fromScan = snap(scanned, scope(["/srv"], { volUsed: 900 * MiB }));
    expect(fromCache).toEqual({ ...fromScan, scanId: null, scannedAtMs: AT - 5000 });
    expect(jsonText(fromCache)).toContain('"scanId":null,"scannedAtMs":1759999995000,');
  });
});

describe("jsonText", () => {
  it.each([
    ["scalars", [0, -1.5, 1e21, true, false, null, "", 'a"b\\c\n\u0001é😀']],
    ["empty containers", { a: [], b: {}, c: [[], [{}]] }],
    ["undefined members and items", { a: undefined, b: 1, c: [undefined, 2], d: undefined }],
    ["numbers that JSON lacks", [NaN, Infinity, -Infinity]],
    ["member order", { z: 1, a: { y: 2, b: [3, { x: 4 }] } }],
    ["a bare string", "text"],
  ])("writes %s as JSON.stringify does", (_, value) => {
    expect(jsonText(value)).toBe(JSON.stringify(value));
  });

  it("writes nesting far deeper than JSON.stringify survives", () => {
    /** @type {unknown[]} */
    const top = [];
    let at = top;
    for (let i = 0; i < 50_000; i++) {
      /** @type {unknown[]} */
      const next = [];
      at.push({ k: next });
      at = next;
    }
    const text = jsonText(top);
    expect(text).toBe('[{"k":'.repeat(50_000) + "[]" + "}]".repeat(50_000));
  });
});
