import { describe, expect, it } from "vitest";
import {
  FILES_MIN,
  listRows,
  rankMin,
  restLabel,
  thresholdLabel,
  compareNames,
  csvField,
  csvText,
  diffCsv,
  diffLists,
  extOf,
  filesCsv,
  filesPool,
  nameMatches,
  nextSort,
  pageCount,
  parseBaseline,
  rowState,
  sameScope,
  share,
  sortChildren,
  typesCsv,
  typesPool,
} from "../../ui/listdata.js";
import { THISPC, posixStyle, windowsStyle } from "../../ui/path-style.js";
import { sizeOn } from "../../ui/size-basis.js";
import { REST_NAME, applyEvent, applyListing, createStoreData } from "../../ui/store.js";

/** @typedef {import("../../ui/store.js").StoreNode} StoreNode */

const MiB = 1024 * 1024;

/**
 * @param {string} p
 * @param {number} s
 * @param {Partial<StoreNode>} [o]
 * @returns {StoreNode}
 */
function dir(p, s, o = {}) {
  return { n: p.slice(p.lastIndexOf("/") + 1) || p, p, s, al: s, f: false, c: [], done: true, ...o };
}

/**
 * @param {string} p
 * @param {number} s
 * @param {Partial<StoreNode>} [o]
 * @returns {StoreNode}
 */
function file(p, s, o = {}) {
  return { ...dir(p, s, o), f: true };
}

/** @param {string} root */
const within = (root) => (/** @type {string} */ p) => posixStyle.pathWithin(p, root);

describe("nameMatches", () => {
  it.each([
    // without wildcards: a part of the name, in any case
    ["cache", "npm-cache", true],
    ["CACHE", "Cache.db", true],
    ["cache", "cach", false],
    ["", "anything", true],
    // * any run (also none), ? exactly one; the pattern covers the whole name
    ["*.iso", "ubuntu.iso", true],
    ["*.iso", "DEBIAN.ISO", true],
    ["*.iso", "disk.iso.part", false],
    ["*.iso", "iso", false],
    ["*.iso", ".iso", true],
    ["a*b", "ab", true],
    ["a?c", "abc", true],
    ["a?c", "ac", false],
    ["a?c", "abbc", false],
    ["?.txt", "😀.txt", true],
    ["file?", "file10", false],
    ["file*", "FILE10", true],
    // every other character stands for itself
    ["(1)*", "(1) copy", true],
    ["a+b*", "aab", false],
    ["[x]?", "[x]1", true],
    ["*.tar.gz", "backup.tar.gz", true],
    ["*.tar.gz", "backup.tarxgz", false],
    ["^*$", "^a$", true],
    // a type's search also finds its versioned files, and nothing more
    ["*.so", "libfoo.so.13", true],
    ["*.so", "LIBX.SO.1.2.3", true],
    ["*.so", "x.so.bak", false],
    ["*.so", "libso.sock", false],
    ["*.so", "x.so.1a", false],
    ["*.gz", "x.tar.gz", true],
    ["*.tar.gz", "x.tar.gz.1", false],
  ])("%j against %j is %s", (query, name, want) => {
    expect(nameMatches(query, name)).toBe(want);
  });
});

describe("list order", () => {
  it("is numeric-aware and follows Chinese collation", () => {
    const names = ["file10", "测试", "file2", "阿里", "波浪", "File1"];
    // Han by pinyin (not by code point: 波 < 测 < 阿 there), and ahead of Latin in this collation.
    expect([...names].sort(compareNames)).toEqual(["阿里", "波浪", "测试", "File1", "file2", "file10"]);
  });

  it("sorts children by name or size in either direction; equal sizes stay in name order", () => {
    const c = [dir("/r/file10", 5), dir("/r/file2", 5), dir("/r/big", 9), dir("/r/a", 1)];
    const names = (/** @type {import("../../ui/listdata.js").ListSort} */ s) =>
      sortChildren(c, s).map((n) => n.n);
    expect(names({ key: "name", dir: 1 })).toEqual(["a", "big", "file2", "file10"]);
    expect(names({ key: "name", dir: -1 })).toEqual(["file10", "file2", "big", "a"]);
    expect(names({ key: "size", dir: -1 })).toEqual(["big", "file2", "file10", "a"]);
    expect(names({ key: "size", dir: 1 })).toEqual(["a", "file2", "file10", "big"]);
    expect(c.map((n) => n.n)).toEqual(["file10", "file2", "big", "a"]); // a copy is sorted
  });

  it("reverses on the same key and starts a new key in its own direction", () => {
    expect(nextSort({ key: "size", dir: -1 }, "size")).toEqual({ key: "size", dir: 1 });
    expect(nextSort({ key: "size", dir: -1 }, "name")).toEqual({ key: "name", dir: 1 });
    expect(nextSort({ key: "name", dir: 1 }, "name")).toEqual({ key: "name", dir: -1 });
    expect(nextSort({ key: "name", dir: -1 }, "size")).toEqual({ key: "size", dir: -1 });
  });

  it("pages by 500", () => {
    expect([0, 1, 500, 501, 1234].map((n) => pageCount(n))).toEqual([1, 1, 1, 2, 3]);
  });
});

describe("row state and share", () => {
  it.each([
    [{ done: false, denied: true }, true, "⟳ 统计中"],
    // nothing counts any more (a stopped scan): not done is unfinished, not counting
    [{ done: false }, false, "◌ 未统计完"],
    [{ denied: true, cloud: true }, false, "⛔ 受限"],
    [{ cloud: true, dup: true }, false, "☁ 云端"],
    [{ dup: true }, false, "⛓ 硬链接"],
    [{ rest: true }, false, "∑ 合计"],
    [{}, false, "✓ 就绪"],
  ])("%j (counting: %s) shows %s", (flags, counting, text) => {
    expect(rowState(dir("/x", 1, flags), counting).text).toBe(text);
  });

  it("gives one decimal, 0% for nothing, and a bar capped at 100", () => {
    expect(share(1, 3)).toEqual({ text: "33.3%", bar: (1 / 3) * 100 });
    expect(share(0, 100)).toEqual({ text: "0%", bar: 0 });
    expect(share(0, 0)).toEqual({ text: "0%", bar: 0 });
    // A child can outgrow the sum for a moment while live changes arrive.
    expect(share(150, 100)).toEqual({ text: "150.0%", bar: 100 });
  });
});

describe("extensions and type statistics", () => {
  it.each([
    ["movie.MKV", "mkv"],
    ["archive.tar.gz", "gz"],
    ["README", ""],
    [".bashrc", ""],
    ["notes.", ""],
    ["..hidden", "hidden"],
    ["a.b.", ""],
    // a suffix of digits only is a version, not a type
    ["libfoo.so.13", "so"],
    ["libx.so.1.2.3", "so"],
    ["LIBZ.SO.1", "so"],
    ["backup.tar.gz", "gz"],
    ["file.123", ""],
    ["v1.2", ""],
    [".config.1", ""],
    ["photo.jpg.2", "jpg"],
    ["mp3.1a", "1a"],
    ["x.٣", "٣"], // only ASCII digits make a version
  ])("%s has the extension %j", (name, ext) => {
    expect(extOf(name)).toBe(ext);
  });

  it("sums indexed files from 1 MiB inside the scope by extension, largest first", () => {
    const files = [
      file("/r/a.iso", 700 * MiB, { al: 600 * MiB }),
      file("/r/sub/B.ISO", 300 * MiB),
      file("/r/x.bin", 2 * MiB),
      file("/r/README", 5 * MiB),
      file("/r/.profile", 3 * MiB),
      file("/r/small.bin", FILES_MIN - 1),
      file("/other/c.iso", 900 * MiB),
    ];
    expect(typesPool(files, within("/r"))).toEqual([
      { ext: "iso", n: 2, s: 1000 * MiB, al: 900 * MiB },
      { ext: "", n: 2, s: 8 * MiB, al: 8 * MiB },
      { ext: "bin", n: 1, s: 2 * MiB, al: 2 * MiB },
    ]);
  });
});

describe("the threshold the ranking holds", () => {
  it.each([
    // the scanner itemises from 10 MiB: the ranking cannot hold anything smaller
    [10 * MiB, 10 * MiB, "≥10MB"],
    // a scanner that itemised smaller files would leave the ranking's own bound
    [64 * 1024, FILES_MIN, "≥1MB"],
    [1536 * MiB, 1536 * MiB, "≥1.5GB"],
  ])("with files itemised from %d bytes it counts from %d, labelled %s", (big, min, label) => {
    expect(rankMin(big)).toBe(min);
    expect(thresholdLabel(rankMin(big))).toBe(label);
  });

  it("writes kilobytes and bytes too", () => {
    expect([512 * 1024, 1000].map(thresholdLabel)).toEqual(["≥512KB", "≥1000B"]);
  });

  it("leaves smaller indexed files out of the ranking and the types", () => {
    // A file that shrank under the threshold while watched stays indexed but is not ranked.
    const files = [file("/r/big.iso", 12 * MiB), file("/r/shrunk.iso", 5 * MiB)];
    const min = rankMin(10 * MiB);
    expect(filesPool(files, files, within("/r"), "", { min }).map((n) => n.n)).toEqual(["big.iso"]);
    expect(typesPool(files, within("/r"), { min })).toEqual([
      { ext: "iso", n: 1, s: 12 * MiB, al: 12 * MiB },
    ]);
  });
});

describe("the ranking pool", () => {
  const files = [
    file("/r/a.iso", 50 * MiB),
    file("/r/small.iso", MiB - 1),
    file("/r/cache/blob", 80 * MiB),
    file("/elsewhere/b.iso", 90 * MiB),
  ];
  const nodes = [
    ...files,
    dir("/r", 200 * MiB),
    dir("/r/cache", 80 * MiB),
    dir("/r/Cache.old", 0),
    dir("/r/npm-CACHE", 1),
    dir("/elsewhere/cache", 5 * MiB),
    dir(THISPC, 300 * MiB, { n: "cache" }),
  ];
  const inScope = within("/r");

  it("holds the files from 1 MiB inside the scope without a search", () => {
    expect(filesPool(files, nodes, inScope, "").map((n) => n.p)).toEqual(["/r/cache/blob", "/r/a.iso"]);
  });

  it("adds matching directories of positive size to a search", () => {
    expect(filesPool(files, nodes, inScope, "cache").map((n) => n.p)).toEqual(["/r/cache", "/r/npm-CACHE"]);
    expect(filesPool(files, nodes, inScope, "*.iso").map((n) => n.p)).toEqual(["/r/a.iso"]);
  });
});

describe("the size basis", () => {
  // Sparse images: large logically, little on disk; a dense file the other way round.
  const sparse = file("/r/sparse.img", 900 * MiB, { al: 10 * MiB });
  const dense = file("/r/dense.bin", 100 * MiB, { al: 100 * MiB });
  const mid = file("/r/mid.iso", 300 * MiB, { al: 300 * MiB });

  it.each([
    ["size", ["sparse.img", "mid.iso", "dense.bin"]],
    ["al", ["mid.iso", "dense.bin", "sparse.img"]],
  ])("orders the list, the ranking and the types by %s", (basis, order) => {
    const b = /** @type {import("../../ui/size-basis.js").SizeBasis} */ (basis);
    const kids = [dense, sparse, mid];
    expect(sortChildren(kids, { key: "size", dir: -1 }, b).map((n) => n.n)).toEqual(order);
    expect(filesPool(kids, kids, within("/r"), "", { basis: b }).map((n) => n.n)).toEqual(order);
    expect(typesPool(kids, within("/r"), { basis: b }).map((t) => t.ext)).toEqual(
      order.map((n) => n.slice(n.lastIndexOf(".") + 1)),
    );
  });
});

describe("a directory's rows with its rest", () => {
  /**
   * A directory of 52 MiB (60 MiB allocated) holding one itemised 40 MiB file (only 1 MiB
   * allocated: sparse) and small files that the scan counted but did not itemise.
   */
  function mixed() {
    const data = createStoreData(posixStyle);
    applyEvent(data, { path: "/r/m", size: 52 * MiB, al: 60 * MiB, done: true }, false);
    applyEvent(data, { path: "/r/m/big.bin", size: 40 * MiB, al: MiB, done: true, file: true }, false);
    return { data, dir: /** @type {StoreNode} */ (data.store.get("/r/m")) };
  }
  /**
   * @param {StoreNode[]} rows
   * @param {StoreNode} dir
   * @param {import("../../ui/size-basis.js").SizeBasis} basis
   */
  const shares = (rows, dir, basis) =>
    rows.map((r) => [r.rest ? REST_NAME : r.n, share(sizeOn(r, basis), sizeOn(dir, basis)).text]);

  it.each([
    // shares of the directory's own total; the rest is counted in them
    [
      "size",
      [
        ["big.bin", "76.9%"],
        [REST_NAME, "23.1%"],
      ],
    ],
    [
      "al",
      [
        [REST_NAME, "98.3%"],
        ["big.bin", "1.7%"],
      ],
    ],
  ])("on the %s basis the itemised file no longer fills the directory", (basis, want) => {
    const { dir } = mixed();
    const b = /** @type {"size" | "al"} */ (basis);
    const rows = listRows(dir, { key: "size", dir: -1 }, b);
    expect(shares(rows, dir, b)).toEqual(want);
    const rest = /** @type {StoreNode} */ (rows.find((r) => r.rest));
    expect([rest.p, rest.s, rest.al]).toEqual(["/r/m", 12 * MiB, 59 * MiB]);
  });

  it("puts the rest last by name in either direction", () => {
    const { data, dir } = mixed();
    applyEvent(data, { path: "/r/m/zz.bin", size: 10 * MiB, done: true, file: true }, false);
    for (const d of /** @type {const} */ ([1, -1])) {
      expect(listRows(dir, { key: "name", dir: d }, "size").map((r) => r.rest ?? r.n)).toEqual(
        d === 1 ? ["big.bin", "zz.bin", true] : ["zz.bin", "big.bin", true],
      );
    }
  });

  it("keeps the listed files as rows and shrinks the rest to what is still not itemised", () => {
    const { data, dir } = mixed();
    const entries = Array.from({ length: 12 }, (_, i) => ({
      name: `s${i}`,
      path: `/r/m/s${i}`,
      size: MiB - 4096,
      al: MiB,
      kind: "file",
    }));
    applyListing(data, "/r/m", { entries }, 1);
    const rows = listRows(dir, { key: "size", dir: -1 }, "size");
    expect(rows).toHaveLength(14);
    expect(rows.filter((r) => r.listed)).toHaveLength(12);
    const rest = /** @type {StoreNode} */ (rows.find((r) => r.rest));
    expect(rest.s).toBe(12 * 4096);
    expect(restLabel(dir, false)).toBe("目录自身占用");
  });

  it("has no rest when the children account for everything", () => {
    const d = dir("/r/full", 5 * MiB, { c: [file("/r/full/a", 5 * MiB)] });
    expect(listRows(d, { key: "size", dir: -1 }, "size").map((r) => r.n)).toEqual(["a"]);
  });

  it.each([
    [{}, false, REST_NAME],
    [{ summarized: true }, false, "其他内容（已汇总）"],
    [{ done: false }, true, "其他（统计中）"],
    // a stopped scan: nothing counts any more
    [{ done: false }, false, "其他（未统计完）"],
  ])("a directory %j (counting: %s) names its rest %s", (flags, counting, label) => {
    expect(restLabel(dir("/r/x", 1, flags), counting)).toBe(label);
  });
});

describe("history", () => {
  const doc = (/** @type {unknown} */ nodes, root = "/r") => JSON.stringify({ v: 1, root, at: 1700, nodes });

  it("reads a baseline from a cache document and nothing from anything else", () => {
    const b = parseBaseline(
      windowsStyle,
      doc([["C:\\Data", "Data", 5 * MiB, 0, 1, 0, 0], "junk", [7], ["", "x", 1]], "C:\\"),
    );
    expect(b).toEqual({ at: 1700, root: "C:\\", m: new Map([["c:\\data", 5 * MiB]]) });
    expect(parseBaseline(posixStyle, null)).toBeNull();
    expect(parseBaseline(posixStyle, "{not json")).toBeNull();
    expect(parseBaseline(posixStyle, JSON.stringify({ v: 1, root: "/r" }))).toBeNull();
  });

  it("compares only the same scope, whatever the order and case of its roots", () => {
    expect(sameScope(windowsStyle, "D:\\,c:\\", ["C:\\", "D:\\"])).toBe(true);
    expect(sameScope(windowsStyle, "C:\\", ["C:\\", "D:\\"])).toBe(false);
    expect(sameScope(posixStyle, "/home/U", ["/home/u"])).toBe(false);
    expect(sameScope(posixStyle, "/home,", ["/home"])).toBe(true);
  });

  it("lists grown and new directories from 1 MiB that are done, inside the scope", () => {
    const base = /** @type {import("../../ui/listdata.js").Baseline} */ (
      parseBaseline(
        posixStyle,
        doc(
          [
            ["/r", "r", 100 * MiB],
            ["/r/grew", "grew", 10 * MiB],
            ["/r/grew-more", "grew-more", 10 * MiB],
            ["/r/same", "same", 20 * MiB],
            ["/r/shrank", "shrank", 30 * MiB],
            ["/r/counting", "counting", 5 * MiB],
          ].map((r) => [...r, 0, 1, 0, 0]),
        ),
      )
    );
    const nodes = [
      dir("/r", 160 * MiB),
      dir("/r/grew", 12 * MiB),
      dir("/r/grew-more", 40 * MiB),
      dir("/r/same", 20 * MiB),
      dir("/r/shrank", 25 * MiB),
      dir("/r/counting", 9 * MiB, { done: false }),
      dir("/r/new-big", 50 * MiB),
      dir("/r/new-bigger", 70 * MiB),
      dir("/r/new-small", MiB - 1),
      dir("/r/new-counting", 90 * MiB, { done: false }),
      file("/r/new.iso", 80 * MiB),
      dir("/other/new", 80 * MiB),
    ];
    const { grown, added } = diffLists(posixStyle, nodes, base, within("/r"));
    expect(grown.map((g) => [g.node.p, g.before, g.delta])).toEqual([
      ["/r", 100 * MiB, 60 * MiB],
      ["/r/grew-more", 10 * MiB, 30 * MiB],
      ["/r/grew", 10 * MiB, 2 * MiB],
    ]);
    expect(added.map((d) => d.p)).toEqual(["/r/new-bigger", "/r/new-big"]);
  });
});

describe("CSV", () => {
  it.each([
    ["plain", "plain"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["line\nbreak", '"line\nbreak"'],
    ["cr\rhere", '"cr\rhere"'],
    [42, "42"],
    ["", ""],
  ])("%j is written as %s", (value, want) => {
    expect(csvField(value)).toBe(want);
  });

  it("starts with the byte-order mark and ends every line with CR LF", () => {
    expect(csvText(["a", "b"], [[1, "x,y"]])).toBe('\uFEFFa,b\r\n1,"x,y"\r\n');
  });

  it("writes the whole ranking with its header", () => {
    const text = filesCsv([file("/r/a,b.iso", 3 * MiB, { al: 4096 }), dir('/r/"q"', 2 * MiB)]);
    expect(text.split("\r\n")).toEqual([
      "\uFEFF排名,完整路径,名称,类型,大小(字节),占用(字节),大小(可读)",
      `1,"/r/a,b.iso","a,b.iso",文件,${3 * MiB},4096,3.0 MB`,
      `2,"/r/""q""","""q""",目录,${2 * MiB},${2 * MiB},2.0 MB`,
      "",
    ]);
  });

  it("writes the types, the extension-less ones labelled", () => {
    expect(typesCsv([{ ext: "", n: 1234, s: 5 * MiB, al: 5 * MiB }]).split("\r\n")).toEqual([
      "\uFEFF扩展名,文件数,大小(字节),占用(字节),大小(可读)",
      `（无扩展名）,1234,${5 * MiB},${5 * MiB},5.0 MB`,
      "",
    ]);
  });

  it("writes the comparison, grown directories before new ones", () => {
    const grownDir = dir("/r/g", 3 * MiB);
    const text = diffCsv([{ node: grownDir, before: MiB, delta: 2 * MiB }], [dir("/r/n", 4 * MiB)]);
    expect(text.split("\r\n")).toEqual([
      "\uFEFF类别,完整路径,上次(字节),本次(字节),增量(字节),本次(可读),增量(可读)",
      `增长,/r/g,${MiB},${3 * MiB},${2 * MiB},3.0 MB,2.0 MB`,
      `新增,/r/n,,${4 * MiB},,4.0 MB,`,
      "",
    ]);
  });
});
