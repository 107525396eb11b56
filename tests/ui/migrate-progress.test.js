import { describe, expect, it } from "vitest";
import { LOCKED_SHOWN, progressView } from "../../ui/migrate-progress.js";

/**
 * @param {Partial<import("../../ui/feed.js").MigrateUpdate>} fields
 * @returns {import("../../ui/feed.js").MigrateUpdate}
 */
const record = (fields) => ({
  stage: "copy",
  bytes_done: 0,
  bytes_total: 0,
  files_done: 0,
  files_total: 0,
  current: "",
  locked: [],
  message: "",
  ...fields,
});
const migration = { undoing: false, canUndo: true };

describe("a progress record as the dialog shows it", () => {
  it("shows the stage, the bar capped at the whole and the current file while running", () => {
    const v = progressView(
      record({ stage: "copy", bytes_done: 3 << 20, bytes_total: 2 << 20, current: "/d/a.bin" }),
      migration,
    );
    expect(v).toMatchObject({ stageText: "复制… 3.0 MB / 2.0 MB", bar: 1, current: "/d/a.bin" });
    expect(v).toMatchObject({ running: true, stop: true, start: "hidden" });
    expect(progressView(record({ stage: "verify" }), migration)?.bar).toBe(0);
    expect(progressView(record({ stage: "" }), migration)).toBeNull();
  });

  it("lists 20 locked paths, counts them all, and offers a retry and, for a migration, its undo", () => {
    const locked = Array.from({ length: 25 }, (_, i) => `/d/f${i}（Operation not permitted）`);
    const stuck = record({ stage: "locked", locked, message: "部分文件被占用" });
    const v = progressView(stuck, migration);
    expect(v?.locked).toHaveLength(LOCKED_SHOWN);
    expect(v).toMatchObject({ lockedTotal: 25, start: "retry", running: false, stop: false, undo: true });
    expect(v?.lockedText).toBe("⛔ 部分文件被占用");
    // An undo that ends locked is retried as an undo; no second undo is offered.
    expect(progressView(stuck, { undoing: true, canUndo: true })).toMatchObject({
      stageText: "切换…",
      start: "retry",
      undo: false,
    });
    const counted = progressView({ ...stuck, bytes_done: 5 << 20, bytes_total: 5 << 20 }, migration);
    expect(counted?.stageText).toBe("切换… 5.0 MB / 5.0 MB");
  });

  it("offers undo after a migration's success, not after an undo's", () => {
    const done = record({ stage: "done", message: "迁移完成" });
    expect(progressView(done, migration)).toMatchObject({
      stageText: "✓ 迁移完成",
      bar: 1,
      success: true,
      rescan: true,
      undo: true,
    });
    expect(progressView(done, { undoing: true, canUndo: true })?.undo).toBe(false);
    expect(progressView(done, { undoing: false, canUndo: false })?.undo).toBe(false);
  });

  it.each([
    ["error", "复制失败：…", [], "⛔ 复制失败：…", "retry"],
    ["error", "系统目录（/usr）不可迁移", [], "⛔ 系统目录（/usr）不可迁移", "disabled"],
    ["error", "不能迁移盘根", [], "⛔ 不能迁移盘根", "disabled"],
    ["error", "校验不一致（…）", ["a（内容不一致）"], "⛔ 校验不一致（…）", "retry"],
    ["aborted", "已停止", [], "⏹ 已停止", "retry"],
  ])("%s %s with %j: %s, start %s", (stage, message, locked, text, start) => {
    const v = progressView(record({ stage, message, locked }), migration);
    expect(v).toMatchObject({ stageText: text, start, running: false, stop: false });
  });

  it("shows the message through the translation", () => {
    const v = progressView(record({ stage: "done", message: "撤销完成" }), migration, (t) => "T:" + t);
    expect(v?.stageText).toBe("✓ T:撤销完成");
  });
});
