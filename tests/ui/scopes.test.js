import { describe, expect, it } from "vitest";
import { THISPC, posixStyle, windowsStyle } from "../../ui/path-style.js";
import {
  driveOptions,
  fieldText,
  fmtAgo,
  isVolumeRoot,
  locationMount,
  pathFromControls,
  rememberScope,
  sameRoots,
  volumeFigures,
} from "../../ui/scopes.js";
import { applyEvent, createStoreData, dropScopeData } from "../../ui/store.js";

const W = windowsStyle;
const P = posixStyle;
const GiB = 1024 ** 3;

function memory() {
  return { scopeOrder: /** @type {string[]} */ ([]), scopeRoots: new Map(), scopeAt: new Map() };
}

describe("scope memory", () => {
  it("keys a scope by its roots' keys, sorted, whatever their order and case", () => {
    const mem = memory();
    const drop = () => {};
    expect(rememberScope(mem, W, ["D:\\", "c:\\"], 1, drop)).toBe("c:\\,d:\\");
    expect(rememberScope(mem, W, ["C:\\", "D:\\"], 1, drop)).toBe("c:\\,d:\\");
    expect(mem.scopeOrder).toEqual(["c:\\,d:\\"]);
    expect(rememberScope(mem, P, ["/home", "/", "/Data"], 1, drop)).toBe("/,/Data,/home");
  });

  it("evicts the first of three scopes used in turn, keeping the roots the others still use", () => {
    const data = createStoreData(W);
    for (const path of ["C:\\", "C:\\Users", "D:\\", "D:\\x", "E:\\", "E:\\y"]) {
      applyEvent(data, { path, size: 1, done: true }, false);
    }
    const mem = memory();
    /** @type {[string[], string[]][]} */
    const drops = [];
    /** @type {(roots: string[], keep: string[]) => void} */
    const drop = (roots, keep) => {
      drops.push([roots, keep]);
      dropScopeData(data, roots, keep);
    };

    rememberScope(mem, W, ["C:\\", "D:\\"], 1, drop);
    mem.scopeAt.set("c:\\,d:\\", 100);
    rememberScope(mem, W, ["E:\\"], 1, drop);
    expect(drops).toEqual([]);
    rememberScope(mem, W, ["C:\\"], 1, drop);

    expect(drops).toEqual([
      [
        ["C:\\", "D:\\"],
        ["E:\\", "C:\\"],
      ],
    ]);
    expect(mem.scopeOrder).toEqual(["e:\\", "c:\\"]);
    expect(mem.scopeRoots.has("c:\\,d:\\")).toBe(false);
    expect(mem.scopeAt.has("c:\\,d:\\")).toBe(false);
    expect([...data.store.keys()].sort()).toEqual(["c:\\", "c:\\users", "e:\\", "e:\\y"]);
  });

  it("keeps no other scope while a scan runs", () => {
    const mem = memory();
    /** @type {string[][]} */
    const dropped = [];
    rememberScope(mem, P, ["/a"], 1, () => {});
    rememberScope(mem, P, ["/b"], 1, () => {});
    rememberScope(mem, P, ["/a"], 0, (roots) => dropped.push(roots));
    expect(dropped).toEqual([["/b"]]);
    expect(mem.scopeOrder).toEqual(["/a"]);
  });

  it("compares root lists in order, by key", () => {
    expect(sameRoots(W, ["c:\\", "D:\\"], ["C:\\", "d:\\"])).toBe(true);
    expect(sameRoots(W, ["C:\\", "D:\\"], ["D:\\", "C:\\"])).toBe(false);
    expect(sameRoots(P, ["/Data"], ["/data"])).toBe(false);
    expect(sameRoots(P, ["/"], ["/", "/home"])).toBe(false);
  });
});

describe("pathFromControls", () => {
  it.each([
    ["C:\\", "", "C:\\"],
    ["C:\\", "Users\\Demo", "C:\\Users\\Demo"],
    ["C:\\", "  Users/Demo/  ", "C:\\Users\\Demo"],
    ["E:\\", "D:/data/../tmp", "D:\\tmp"],
    ["C:\\", "d:", "D:\\"],
    ["C:\\", "d:\\", "D:\\"],
    ["C:\\", "a\\.\\b\\\\c", "C:\\a\\b\\c"],
    ["C:\\", "a\\..", "C:\\"],
    [THISPC, "whatever", THISPC],
    // Invalid: no drive, a network path, characters no Windows name may hold, climbing out.
    ["", "x", null],
    ["C:\\", "\\\\server\\share", null],
    ["C:\\", "a:b", null],
    ["C:\\", "what?", null],
    ["C:\\", 'a"b', null],
    ["C:\\", "a|b", null],
    ["C:\\", "a\u0001b", null],
    ["C:\\", "..\\x", null],
    ["C:\\", "a\\..\\..", null],
    // A drive letter not followed by a separator is no drive.
    ["C:\\", "d:x", null],
  ])("windows: %j + %j → %j", (picked, text, want) => {
    expect(pathFromControls(W, picked, text)).toBe(want);
  });

  it.each([
    ["/", "", "/"],
    ["/", "tmp/x", "/tmp/x"],
    ["/home", "u/docs/", "/home/u/docs"],
    ["/home", "u//./docs", "/home/u/docs"],
    ["/home", "u/../v", "/home/v"],
    // An absolute text leaves the selected mount.
    ["/home", "/etc/ssl", "/etc/ssl"],
    ["/home", "/", "/"],
    // Names Windows refuses are ordinary names here.
    ["/", 'a:b?"c', '/a:b?"c'],
    ["/", "back\\slash", "/back\\slash"],
    [THISPC, "x", THISPC],
    ["", "x", null],
    ["/home", "..", null],
    ["/", "a/../..", null],
    ["/", "a\u0000b", null],
  ])("posix: %j + %j → %j", (picked, text, want) => {
    expect(pathFromControls(P, picked, text)).toBe(want);
  });
});

describe("path controls", () => {
  const mounts = ["/", "/home", "/media/u/USB"];

  it.each([
    [W, "c:\\Users\\Demo", [], "C:\\", "Users\\Demo", "C:\\Users\\Demo"],
    [W, "D:\\", [], "D:\\", "", "D:\\"],
    [W, THISPC, [], THISPC, "", THISPC],
    [P, "/home/u/docs", mounts, "/home", "u/docs", "/home/u/docs"],
    [P, "/media/u/USB", mounts, "/media/u/USB", "", "/media/u/USB"],
    [P, "/tmp/x", mounts, "/", "tmp/x", "/tmp/x"],
    [P, "/", mounts, "/", "", "/"],
    [P, "/srv", [], "/", "srv", "/srv"],
  ])("%#: %j shows as %j + %j and reads back", (style, path, ms, mount, text, back) => {
    expect(locationMount(style, path, ms)).toBe(mount);
    expect(fieldText(style, path, mount)).toBe(text);
    expect(pathFromControls(style, mount, text)).toBe(back);
  });

  it("knows volume roots", () => {
    expect(isVolumeRoot(W, "C:\\", [])).toBe(true);
    expect(isVolumeRoot(W, "C:\\Users", [])).toBe(false);
    expect(isVolumeRoot(P, "/", [])).toBe(true);
    expect(isVolumeRoot(P, "/home", mounts)).toBe(true);
    expect(isVolumeRoot(P, "/home/u", mounts)).toBe(false);
  });
});

describe("volumes", () => {
  const vol = (
    /** @type {string} */ mount,
    /** @type {number} */ free,
    /** @type {number} */ total,
    label = "",
  ) => ({
    mount,
    label,
    fs: "ext4",
    free_bytes: free,
    total_bytes: total,
  });

  it("sums used and total bytes of the volumes that hold the roots", () => {
    const wins = [vol("C:\\", 10, 100), vol("D:\\", 5, 50)];
    expect(volumeFigures(W, wins, ["c:\\Users"])).toEqual({ used: 90, total: 100 });
    expect(volumeFigures(W, wins, ["C:\\", "D:\\"])).toEqual({ used: 135, total: 150 });
    expect(volumeFigures(W, wins, ["E:\\"])).toBeNull();

    const posix = [vol("/", 10, 100), vol("/home", 20, 200)];
    expect(volumeFigures(P, posix, ["/home/u"])).toEqual({ used: 180, total: 200 });
    // "/" is a prefix of every path but holds only what no other mount holds.
    expect(volumeFigures(P, posix, ["/tmp/x"])).toEqual({ used: 90, total: 100 });
  });

  it("offers every volume, and all of them first when the host lists several", () => {
    const vols = [vol("/", 2 * GiB, 10 * GiB, "root"), vol("/home", GiB, 5 * GiB)];
    expect(driveOptions(vols, true)).toEqual([
      { text: "💻 全部磁盘（2 个 · 剩余 3.00 GB / 15.00 GB）", value: THISPC },
      { text: "/ root · 剩余 2.00 GB", value: "/" },
      { text: "/home · 剩余 1.00 GB", value: "/home" },
    ]);
    expect(driveOptions(vols, false).map((o) => o.value)).toEqual(["/", "/home"]);
    expect(driveOptions(vols.slice(0, 1), true).map((o) => o.value)).toEqual(["/"]);
  });
});

describe("fmtAgo", () => {
  const MIN = 60_000;
  const H = 60 * MIN;
  it.each([
    [0, "刚刚"],
    [29_999, "刚刚"],
    [30_000, "1 分钟前"],
    [59 * MIN, "59 分钟前"],
    [59.5 * MIN, "1 小时前"],
    [5.4 * H, "5 小时前"],
    [23.4 * H, "23 小时前"],
    [23.5 * H, "1 天前"],
    [60 * H, "3 天前"],
  ])("%d ms → %j", (ms, want) => {
    expect(fmtAgo(ms)).toBe(want);
  });
});
