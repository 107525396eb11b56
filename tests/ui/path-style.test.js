import { describe, expect, it } from "vitest";
import { THISPC, pathStyleNamed, posixStyle, scopeKey, windowsStyle } from "../../ui/path-style.js";

const W = windowsStyle;
const P = posixStyle;

describe("windows style", () => {
  it.each([
    ["c:/", "C:\\"],
    ["c:", "C:\\"],
    ["C:\\\\\\", "C:\\"],
    ["  d:/data//x  ", "d:\\data\\x"],
    ["c:\\Users", "c:\\Users"],
    ["\\\\server\\share", "\\server\\share"],
    ["c:/Users//Demo/", "c:\\Users\\Demo\\"],
    ["c:x", "c:x"],
    ["1:", "1:"],
  ])("scan root %j → %j", (text, want) => {
    expect(W.normalizeScanRoot(text)).toBe(want);
  });

  it.each([
    ["C:\\", "C:\\"],
    [" D:\\data\\\\ ", "D:\\data"],
    ["a\\\\", "a\\\\"],
    ["ab\\", "ab\\"],
    // Four bytes in UTF-8: longer than 3, so the trailing backslash goes.
    ["é\\\\", "é"],
  ])("argument %j → %j", (text, want) => {
    expect(W.normalizeArg(text)).toBe(want);
  });

  it.each([
    ["C:/Users/", "c:\\users"],
    ['"D:\\"', "d:\\"],
    ["E:", "e:\\"],
    [' "C:\\\\\\" ', "c:\\"],
    ["C:\\Ärger\\", "c:\\ärger"],
    // The floor of three counts characters, not UTF-16 units.
    ["😀:\\\\", "😀:\\"],
  ])("channel path %j → %j", (text, want) => {
    expect(W.normalizeChannelPath(text)).toBe(want);
  });

  it("trims Unicode white space as the native side does", () => {
    expect(W.normalizeScanRoot("\u3000\u0085 c:\u00a0")).toBe("C:\\");
    // A byte-order mark is not white space.
    expect(W.normalizeArg("\ufeffD:\\x")).toBe("\ufeffD:\\x");
  });

  it("keys are full Unicode lower case", () => {
    expect(W.key("C:\\Users\\ÄÖ\\Σ")).toBe("c:\\users\\äö\\σ");
  });

  it.each([
    ["C:\\Users", "C:\\"],
    ["C:\\a\\b", "C:\\a"],
    ["C:\\", ""],
    [THISPC, ""],
    ["name", ""],
  ])("parent of %j is %j", (path, want) => {
    expect(W.parentOf(path)).toBe(want);
  });

  it.each([
    ["C:\\", "C:\\"],
    ["C:\\a\\b.txt", "b.txt"],
  ])("name of %j is %j", (path, want) => {
    expect(W.nameOf(path)).toBe(want);
  });

  it.each([
    ["c:\\users\\x", "C:\\Users", true],
    ["C:\\USERS", "c:\\users", true],
    ["C:\\Users2", "C:\\Users", false],
    ["C:\\a", "C:\\", true],
    ["D:\\a", "C:\\", false],
  ])("%j within %j: %j", (path, root, want) => {
    expect(W.pathWithin(path, root)).toBe(want);
  });

  it("volume root is the upper-cased drive of a local path", () => {
    expect(W.volumeRoot("c:\\users\\x", [])).toBe("C:\\");
    expect(W.volumeRoot("relative\\x", [])).toBe("");
    expect(W.isLocalDrivePath("C:")).toBe(false);
  });

  it("proposal scope key lists the drive roots the items touch", () => {
    expect(W.volumeScopeKey(["D:\\x", " c:/y", "d:\\z"], [])).toBe("c:\\,d:\\");
    // The third character may be anything: "c:foo" still lies on drive C.
    expect(W.volumeScopeKey(["c:foo"], [])).toBe("c:\\");
    expect(W.volumeScopeKey(["relative", "1:\\x", "c:"], [])).toBe("");
  });

  it("scope key drops empty roots and sorts the keys", () => {
    expect(scopeKey(W, ["D:\\", "", "C:\\"])).toBe("c:\\,d:\\");
  });
});

describe("posix style", () => {
  const mounts = ["/", "/home", "/media/u/USB"];

  it.each([
    [" /home//u/ ", "/home/u"],
    ["/", "/"],
    ["//", "/"],
    ["/Data", "/Data"],
  ])("scan root %j → %j", (text, want) => {
    expect(P.normalizeScanRoot(text)).toBe(want);
  });

  it.each([
    ["/home/u/", "/home/u"],
    ["/", "/"],
    ["///", "/"],
    [" /x ", "/x"],
  ])("argument %j → %j", (text, want) => {
    expect(P.normalizeArg(text)).toBe(want);
  });

  it.each([
    ['"/home/U/"', "/home/U"],
    [' "/" ', "/"],
  ])("channel path %j → %j", (text, want) => {
    expect(P.normalizeChannelPath(text)).toBe(want);
  });

  it("keys keep the letter case, so A and a stay apart", () => {
    expect(P.key("/Home/A")).toBe("/Home/A");
    expect(P.key("/home/a")).not.toBe(P.key("/home/A"));
  });

  it.each([
    ["/home/u", "/home"],
    ["/home", "/"],
    ["/", ""],
    [THISPC, ""],
  ])("parent of %j is %j", (path, want) => {
    expect(P.parentOf(path)).toBe(want);
  });

  it.each([
    ["/", "/"],
    ["/home/u/a.txt", "a.txt"],
  ])("name of %j is %j", (path, want) => {
    expect(P.nameOf(path)).toBe(want);
  });

  it.each([
    ["/home/u", "/home", true],
    ["/homework", "/home", false],
    ["/x", "/", true],
    ["/Home", "/home", false],
    ["/home/u", "/home/", true],
  ])("%j within %j: %j", (path, root, want) => {
    expect(P.pathWithin(path, root)).toBe(want);
  });

  it.each([
    ["/home/u/a", "/home"],
    ["/homework", "/"],
    ["/media/u/USB", "/media/u/USB"],
    ["//home//u/", "/home"],
    ["/media/u/USB/", "/media/u/USB"],
    ["relative", ""],
  ])("volume root of %j is %j", (path, want) => {
    expect(P.volumeRoot(path, mounts)).toBe(want);
  });

  it("volume root falls back to / when no mount is known", () => {
    expect(P.volumeRoot("/srv/x", [])).toBe("/");
    expect(P.volumeRoot("/srv/x", ["relative", ""])).toBe("/");
  });

  it("proposal scope key lists the mount points the items touch", () => {
    expect(P.volumeScopeKey(["/home/u", "/etc", "/home/x/"], mounts)).toBe("/,/home");
    expect(P.volumeScopeKey(["relative"], mounts)).toBe("");
  });

  it("scope key sorts by bytes and keeps case", () => {
    expect(scopeKey(P, ["/home", "/", "/Data"])).toBe("/,/Data,/home");
    // A lone surrogate stands for one byte of a name that is not UTF-8: 0x80 < 0xC3.
    expect(scopeKey(P, ["/m\u00e9", "/m\udc80"])).toBe("/m\udc80,/m\u00e9");
  });
});

describe("pathStyleNamed", () => {
  it("takes the host's style and defaults to windows", () => {
    expect(pathStyleNamed("posix")).toBe(P);
    expect(pathStyleNamed("windows")).toBe(W);
    expect(pathStyleNamed(undefined)).toBe(W);
    expect(P.defaultRoot).toBe("/");
    expect(W.defaultRoot).toBe("C:\\");
  });
});
