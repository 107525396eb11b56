import { describe, expect, it } from "vitest";
import { historyOf, movedIndex, recountPlan, twoWays, unfinishedOf } from "../../ui/migrate-history.js";
import { pathStyleNamed, posixStyle, windowsStyle } from "../../ui/path-style.js";

describe("the journal of migrations as the native side answers it", () => {
  it("reads finished rows and an interrupted run, members in byte order", () => {
    const reply = {
      finished: [
        {
          bytes: 3145728,
          dest: "/mnt/x/proj",
          dest_root: "/mnt/x",
          files: 307,
          src: "/home/u/proj",
          time_ms: 1767225600000,
        },
      ],
      unfinished: {
        dest: "/mnt/x/data",
        dest_root: "/mnt/x",
        op: "undo",
        src: "/home/u/data",
        stage: "clean",
      },
    };
    expect(historyOf(reply)).toEqual({
      finished: [
        {
          src: "/home/u/proj",
          dest: "/mnt/x/proj",
          destRoot: "/mnt/x",
          bytes: 3145728,
          files: 307,
          timeMs: 1767225600000,
        },
      ],
      unfinished: {
        op: "undo",
        stage: "clean",
        src: "/home/u/data",
        dest: "/mnt/x/data",
        destRoot: "/mnt/x",
      },
    });
  });

  it("leaves out what cannot be undone and reads anything else as an empty journal", () => {
    const reply = {
      finished: [
        { src: "/a", dest: "/m/a" },
        { dest_root: "/m", dest: "/m/b" },
        null,
        "row",
        { src: "/c", dest_root: "/m", bytes: -5, files: "many", time_ms: Number.NaN },
      ],
      unfinished: { op: "copy", src: "/a" },
    };
    expect(historyOf(reply)).toEqual({
      finished: [{ src: "/c", dest: "/m", destRoot: "/m", bytes: 0, files: 0, timeMs: 0 }],
      unfinished: null,
    });
    for (const junk of [null, undefined, "x", [], { finished: "no" }]) {
      expect(historyOf(junk)).toEqual({ finished: [], unfinished: null });
    }
  });

  it("reads a pre-check's interrupted run, which names no paths", () => {
    expect(unfinishedOf({ op: "migrate", stage: "copy" })).toEqual({
      op: "migrate",
      stage: "copy",
      src: "",
      dest: "",
      destRoot: "",
    });
    expect(unfinishedOf(null)).toBeNull();
    expect(unfinishedOf({ stage: "copy" })).toBeNull();
  });
});

describe("finding a path's migration", () => {
  /**
   * @param {string} src
   * @param {string} dest
   */
  const row = (src, dest) => ({ src, dest, destRoot: dest, bytes: 1, files: 1, timeMs: 0 });

  it("matches by the path style's key: case counts on posix, not on windows", () => {
    const posix = movedIndex(posixStyle, [row("/home/u/Proj", "/mnt/Proj")]);
    expect(posix.get(posixStyle.key("/home/u/Proj"))?.dest).toBe("/mnt/Proj");
    expect(posix.get(posixStyle.key("/home/u/proj"))).toBeUndefined();
    const windows = movedIndex(windowsStyle, [row("C:\\Users\\u\\Proj", "D:\\Proj")]);
    expect(windows.get(windowsStyle.key("c:\\users\\U\\PROJ"))?.dest).toBe("D:\\Proj");
  });

  it("keeps the later of two migrations of one source, the one its link points to", () => {
    const index = movedIndex(posixStyle, [row("/a/p", "/m1/p"), row("/b/q", "/m1/q"), row("/a/p", "/m2/p")]);
    expect(index.size).toBe(2);
    expect(index.get("/a/p")?.dest).toBe("/m2/p");
  });
});

describe("the two ways on from an interrupted run", () => {
  it.each([
    ["migrate", "migrate_start", "migrate_undo"],
    ["undo", "migrate_undo", "migrate_start"],
  ])("%s: finishing runs %s, rolling back runs %s", (op, resume, rollback) => {
    expect(twoWays(/** @type {"migrate" | "undo"} */ (op))).toEqual({ resume, rollback });
  });
});

describe("what is counted again after a run", () => {
  /**
   * @param {string[]} roots
   * @param {"posix" | "windows"} [name]
   */
  const scope = (roots, name = "posix") => {
    const style = pathStyleNamed(name);
    return (/** @type {string} */ p) => roots.some((r) => style.pathWithin(p, r));
  };

  it.each([
    {
      why: "a finished move to another file system: only the source's directory is scanned",
      run: { src: "/s/a/proj", destRoot: "/mnt/x", stage: "done", switched: true, copied: true },
      roots: ["/s"],
      want: { forget: ["/s/a/proj"], refresh: ["/s/a"] },
    },
    {
      why: "a move within the scope: both directories, each once",
      run: { src: "/s/a/proj", destRoot: "/s/b", stage: "done", switched: true, copied: true },
      roots: ["/s"],
      want: { forget: ["/s/a/proj", "/s/b/proj"], refresh: ["/s/a", "/s/b"] },
    },
    {
      why: "a target directory above the source's: the outer one covers both",
      run: { src: "/s/a/proj", destRoot: "/s", stage: "done", switched: false, copied: false },
      roots: ["/s"],
      want: { forget: ["/s/a/proj", "/s/proj"], refresh: ["/s"] },
    },
    {
      why: "a move stopped while copying: the source is as it was, the partial copy is counted",
      run: { src: "/s/a/proj", destRoot: "/s/b", stage: "aborted", switched: false, copied: true },
      roots: ["/s"],
      want: { forget: ["/s/b/proj"], refresh: ["/s/b"] },
    },
    {
      why: "a run that failed before touching anything",
      run: { src: "/s/a/proj", destRoot: "/s/b", stage: "error", switched: false, copied: false },
      roots: ["/s"],
      want: { forget: [], refresh: [] },
    },
    {
      why: "an undo locked after its switch: both places may hold part of the data",
      run: { src: "/s/a/proj", destRoot: "/mnt/x", stage: "locked", switched: true, copied: false },
      roots: ["/s", "/mnt/x"],
      want: { forget: ["/s/a/proj", "/mnt/x/proj"], refresh: ["/s/a", "/mnt/x"] },
    },
    {
      why: "the scope's root itself moved: it is counted itself, nothing above it",
      run: { src: "/s", destRoot: "/mnt/x", stage: "done", switched: true, copied: true },
      roots: ["/s"],
      want: { forget: [], refresh: ["/s"] },
    },
    {
      why: "nothing of the run inside the scope",
      run: { src: "/t/proj", destRoot: "/mnt/x", stage: "done", switched: true, copied: true },
      roots: ["/s"],
      want: { forget: [], refresh: [] },
    },
  ])("$why", ({ run, roots, want }) => {
    expect(recountPlan(posixStyle, run, scope(roots))).toEqual(want);
  });

  it("on windows, a volume root as target and directories told apart by case alone are one", () => {
    const inD = recountPlan(
      windowsStyle,
      { src: "C:\\Users\\u\\proj", destRoot: "D:\\", stage: "done", switched: true, copied: true },
      scope(["C:\\", "D:\\"], "windows"),
    );
    expect(inD).toEqual({ forget: ["C:\\Users\\u\\proj", "D:\\proj"], refresh: ["C:\\Users\\u", "D:\\"] });
    const sameDir = recountPlan(
      windowsStyle,
      { src: "C:\\Data\\proj", destRoot: "c:\\data\\sub", stage: "done", switched: true, copied: true },
      scope(["C:\\"], "windows"),
    );
    expect(sameDir.refresh).toEqual(["C:\\Data"]);
  });
});
