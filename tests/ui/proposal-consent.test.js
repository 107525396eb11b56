import { describe, expect, it } from "vitest";
import { changedSinceSeen, seenState, trashSummary } from "../../ui/proposal-consent.js";
import { actionLogLine, runLabel, trashLines } from "../../ui/proposal-labels.js";
import { visibleWindow } from "../../ui/proposal-rows.js";

const MiB = 1024 * 1024;

describe("what the user saw of a proposal", () => {
  const items = [{ action: "migrate" }, { action: "cleanup" }];
  const seen = seenState("p1", items, [0, 1]);

  it.each([
    ["nothing changed", seenState("p1", items, [1, 0]), false],
    ["another proposal is shown", seenState("p2", items, [0, 1]), true],
    ["the same id with another item list", seenState("p1", [...items], [0, 1]), true],
    ["an item was unticked", seenState("p1", items, [0]), true],
    ["another item is ticked instead", seenState("p1", items, [0, 2]), true],
  ])("%s: changed is %s", (_, now, changed) => {
    expect(changedSinceSeen(seen, now)).toBe(changed);
  });

  it("counts as changed when the user has seen nothing yet", () => {
    expect(changedSinceSeen(null, seen)).toBe(true);
  });
});

describe("the trash confirmation", () => {
  it("adds the known sizes, counts the unknown ones and names the first paths", () => {
    const entries = ["/a", "/b", "/c", "/d", "/e", "/f", "/g"].map((src, i) => ({
      src,
      bytes: i === 3 ? undefined : MiB,
    }));
    const summary = trashSummary(entries);
    expect(summary).toEqual({
      count: 7,
      bytes: 6 * MiB,
      unknown: 1,
      first: ["/a", "/b", "/c", "/d", "/e"],
      more: 2,
    });
    expect(trashLines(summary)).toEqual({
      head: "将移入回收站：7 项，共 6.0 MB（其中 1 项大小未知）",
      more: "…及另外 2 项",
    });
  });

  it.each([
    [[{ src: "/x", bytes: 2 * MiB }], "将移入回收站：1 项，共 2.0 MB", ""],
    [[{ src: "/x" }, { src: "/y" }], "将移入回收站：2 项，大小未知", ""],
    [[{ src: "/x", bytes: 0 }], "将移入回收站：1 项，共 0 B", ""],
  ])("%j reads %j", (entries, head, more) => {
    expect(trashLines(trashSummary(entries))).toEqual({ head, more });
  });
});

describe("the rows rendered for a scroll position", () => {
  it.each([
    ["the top of a long list", 0, 500, 100, 20_000, 2, { first: 0, end: 7 }],
    ["the middle of a long list", 1_500_000, 500, 100, 20_000, 2, { first: 14_998, end: 15_007 }],
    ["scrolled past the end", 9_999_999, 500, 100, 20_000, 2, { first: 19_997, end: 20_000 }],
    ["a short list", 0, 500, 100, 3, 2, { first: 0, end: 3 }],
    ["an empty list", 0, 500, 100, 0, 2, { first: 0, end: 0 }],
    ["a list not laid out yet", 0, 0, 100, 50, 0, { first: 0, end: 1 }],
  ])("%s", (_, scrollTop, viewport, rowHeight, count, overscan, window) => {
    expect(visibleWindow(scrollTop, viewport, rowHeight, count, overscan)).toEqual(window);
  });
});

describe("the run button while pre-checks are pending", () => {
  it("says so instead of counting", () => {
    expect(runLabel(3, 1, 2)).toBe("预检中…还剩 2 项");
    expect(runLabel(3, 1, 0)).toBe("执行选中项（3 迁移 · 1 清理）");
  });
});

describe("the session log's lines for what the panel carries out", () => {
  it("names the proposal, the action and its outcome", () => {
    expect(actionLogLine("p17", "迁移 /a → /b", "完成")).toBe("AI 提案 p17：迁移 /a → /b：完成");
    expect(actionLogLine("p17", "移入回收站 /c", "失败：占用")).toBe(
      "AI 提案 p17：移入回收站 /c：失败：占用",
    );
  });
});
