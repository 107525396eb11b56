import { describe, expect, it } from "vitest";
import {
  ISSUE_BODY_MAX,
  issueBody,
  limitTail,
  plainVersion,
  reportText,
  sessionLine,
} from "../../ui/diag-report.js";

/** @param {Partial<import("../../ui/feed.js").DiagReport>} over */
const report = (over = {}) => ({
  version: "1.4.2",
  os: "linux x86_64",
  lastAbnormal: false,
  panics: 0,
  prevTail: "",
  curTail: "",
  ...over,
});

const NOTE = "注：日志可能包含本机目录路径，提交到公开仓库前请自行检查删除。";
const SHORTENED = "…（仅保留近期日志）";

describe("the diagnostic report", () => {
  it("without tails says so, and adds the note only when asked", () => {
    const bare = [
      "Vastmere 诊断报告",
      "版本: v1.4.2",
      "系统: linux x86_64",
      "上次会话: 正常",
      "PANIC 次数: 0",
      "",
      "── 上次会话日志尾部 ──",
      "（无）",
      "",
      "── 当前会话日志尾部 ──",
      "（空）",
    ].join("\n");
    expect(reportText(report())).toBe(bare);
    expect(reportText(report(), { note: true })).toBe(bare + "\n\n" + NOTE);
  });

  it("with tails carries both as they are, after an abnormal end", () => {
    const prev = "[info] 启动\n[panic] index out of range\n[panic] again";
    const cur = "[info] 启动\n[info] 开始扫描: /home";
    expect(reportText(report({ lastAbnormal: true, panics: 2, prevTail: prev, curTail: cur }))).toBe(
      [
        "Vastmere 诊断报告",
        "版本: v1.4.2",
        "系统: linux x86_64",
        "上次会话: 异常退出",
        "PANIC 次数: 2",
        "",
        "── 上次会话日志尾部 ──",
        prev,
        "",
        "── 当前会话日志尾部 ──",
        cur,
      ].join("\n"),
    );
  });

  it("with a tail limit keeps the end of a longer tail, marked, and leaves a short one alone", () => {
    const prev = "0123456789";
    const cur = "abcd";
    const text = reportText(report({ prevTail: prev, curTail: cur }), { tailLimit: 4 });
    const lines = text.split("\n");
    expect(lines.slice(6, 9)).toEqual(["── 上次会话日志尾部 ──", SHORTENED, "6789"]);
    expect(lines.slice(10)).toEqual(["── 当前会话日志尾部 ──", "abcd"]);
  });

  it.each([
    ["Chinese characters", "一二三四五六", 3, "四五六"],
    ["characters outside the basic plane are not split", "a😀b😀c", 3, "b😀c"],
    ["a line break inside the kept end", "line one\nline two", 5, "e two"],
  ])("the tail limit counts characters: %s", (_name, tail, limit, end) => {
    expect(limitTail(tail, limit)).toBe(SHORTENED + "\n" + end);
  });

  it("a tail of exactly the limit, or no limit at all, is kept whole", () => {
    expect(limitTail("😀😀😀", 3)).toBe("😀😀😀");
    expect(limitTail("x".repeat(20000))).toBe("x".repeat(20000));
  });

  it("tolerates a record with missing or odd members", () => {
    const odd = /** @type {any} */ ({ version: "v2.0.0", panics: -3, prevTail: null });
    const lines = reportText(odd).split("\n");
    expect(lines[1]).toBe("版本: v2.0.0");
    expect(lines[2]).toBe("系统: ");
    expect(lines[3]).toBe("上次会话: 正常");
    expect(lines[4]).toBe("PANIC 次数: 0");
    expect(lines[7]).toBe("（无）");
  });
});

describe("the issue body", () => {
  const SUFFIX = "\n…（过长截断，可用「复制诊断报告」补充）";

  it("is the report itself up to 6000 characters", () => {
    const exact = "字".repeat(ISSUE_BODY_MAX);
    expect(issueBody(exact)).toBe(exact);
  });

  it("is cut to 6000 characters with a suffix when longer", () => {
    const long = "a".repeat(ISSUE_BODY_MAX) + "TAIL";
    expect(issueBody(long)).toBe("a".repeat(ISSUE_BODY_MAX) + SUFFIX);
  });

  it("counts characters, so that a cut never splits one", () => {
    // 5999 letters and then emoji: the 6000th character is a whole emoji.
    const text = "a".repeat(ISSUE_BODY_MAX - 1) + "😀😀";
    expect(issueBody(text)).toBe("a".repeat(ISSUE_BODY_MAX - 1) + "😀" + SUFFIX);
    // 3000 emoji are 6000 UTF-16 units but only 3000 characters: not cut.
    expect(issueBody("😀".repeat(3000))).toBe("😀".repeat(3000));
  });
});

describe("the last session's line", () => {
  it.each([
    [{ lastAbnormal: true, panics: 2 }, "⚠ 上次会话异常退出（panic 2 次）——可带日志反馈帮助定位", true],
    [{ lastAbnormal: true, panics: 0 }, "⚠ 上次会话异常退出（panic 0 次）——可带日志反馈帮助定位", true],
    [{ lastAbnormal: false, panics: 0 }, "上次会话正常退出 · 本机日志留档 ", false],
    [{ lastAbnormal: false, panics: 3 }, "上次会话正常退出 · 本机日志留档 （含 panic 3 次）", false],
  ])("%j → %j", (over, text, abnormal) => {
    expect(sessionLine(report(over))).toEqual({ text, abnormal });
  });
});

describe("plainVersion", () => {
  it.each([
    ["1.4.2", "1.4.2"],
    ["v1.4.2", "1.4.2"],
    [" V2.0.0-beta ", "2.0.0-beta"],
    ["", ""],
  ])("%j → %j", (given, want) => {
    expect(plainVersion(given)).toBe(want);
  });
});
