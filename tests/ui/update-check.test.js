import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FLASH_MS, createStatusFlash } from "../../ui/status-flash.js";
import { CHECK_TIMEOUT_MS, createUpdateCheck, releaseNotes, updateOf } from "../../ui/update-check.js";

/** @typedef {import("../../ui/state.js").StatusClass} StatusClass */

/** A status line as the page keeps it: what it shows, and how often it was written. */
function statusLine(msg = "扫描完成，用时 3.2s", cls = /** @type {StatusClass} */ ("done")) {
  const line = {
    msg,
    cls,
    writes: 0,
    scanning: false,
    /** @type {string[]} */
    history: [],
    /** @param {string} m @param {StatusClass} c */
    set(m, c) {
      line.writes++;
      line.msg = m;
      line.cls = c;
      line.history.push(`${c}:${m}`);
    },
  };
  const flash = createStatusFlash({
    set: line.set,
    restore: line.set,
    shown: () => ({ msg: line.msg, cls: line.cls }),
    writes: () => line.writes,
    scanning: () => line.scanning,
  });
  return { line, flash };
}

/**
 * A checker over a given answer of the updater.
 * @param {(timeoutMs: number) => Promise<unknown>} ask
 * @param {{ configured?: boolean, installing?: boolean, inHost?: boolean }} [options]
 */
function checker(ask, options = {}) {
  const { line, flash } = statusLine();
  /** @type {string[]} */
  const log = [];
  /** @type {boolean[]} */
  const button = [];
  /** @type {unknown[]} */
  const offered = [];
  const askSpy = vi.fn(ask);
  const check = createUpdateCheck({
    inHost: options.inHost ?? true,
    configured: options.configured ?? true,
    ask: askSpy,
    installing: () => options.installing ?? false,
    flash,
    showChecking: (c) => button.push(c),
    log: (level, msg) => log.push(`${level}:${msg}`),
    offer: (info) => offered.push(info),
  });
  return { check, line, log, button, offered, ask: askSpy };
}

const NEWER = {
  version: "1.5.0",
  currentVersion: "1.4.2",
  notes: "  修复了扫描卡住的问题\n",
  date: "2026-12-01",
  managed: false,
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("a manual check", () => {
  it("asks with a 15 s time-out and says the version is current", async () => {
    const c = checker(async () => null);
    await c.check.checkForUpdate(true);
    expect(c.ask).toHaveBeenCalledWith(CHECK_TIMEOUT_MS);
    expect(CHECK_TIMEOUT_MS).toBe(15000);
    expect(c.button).toEqual([true, false]);
    expect(c.line.history).toEqual(["done:✓ 已是最新版本"]);
    expect(c.offered).toEqual([]);
  });

  it("that fails shows the first 80 characters of the error for 4 s, then the status before it", async () => {
    const error = "网络错误：" + "x".repeat(200);
    const c = checker(async () => {
      throw error;
    });
    await c.check.checkForUpdate(true);
    expect(c.line.msg).toBe("检查更新失败：" + error.slice(0, 80));
    expect(c.line.cls).toBe("err");
    vi.advanceTimersByTime(FLASH_MS - 1);
    expect(c.line.cls).toBe("err");
    vi.advanceTimersByTime(1);
    expect(c.line.msg).toBe("扫描完成，用时 3.2s");
    expect(c.line.cls).toBe("done");
    expect(c.button).toEqual([true, false]);
  });

  it("finds a newer version: logs it and offers it, without a flash", async () => {
    const c = checker(async () => NEWER);
    await c.check.checkForUpdate(true);
    expect(c.log).toEqual(["info:发现新版本 v1.5.0（current=1.4.2）"]);
    expect(c.offered).toEqual([NEWER]);
    expect(c.line.history).toEqual([]);
  });

  it("while another check runs only says so", async () => {
    /** @type {(v: unknown) => void} */
    let answer = () => {};
    const c = checker(() => new Promise((r) => (answer = r)));
    const first = c.check.checkForUpdate(false);
    await c.check.checkForUpdate(true);
    expect(c.line.history).toEqual([":正在检查中…"]);
    answer(null);
    await first;
    expect(c.ask).toHaveBeenCalledTimes(1);
  });

  it("while an installation runs only says so", async () => {
    const c = checker(async () => NEWER, { installing: true });
    await c.check.checkForUpdate(true);
    expect(c.ask).not.toHaveBeenCalled();
    expect(c.line.history).toEqual([":正在检查中…"]);
  });

  it("of a build without an update source says so and asks nothing", async () => {
    const c = checker(async () => NEWER, { configured: false });
    await c.check.checkForUpdate(true);
    expect(c.ask).not.toHaveBeenCalled();
    expect(c.line.history).toEqual(["warn:此版本未配置更新源"]);
  });

  it("treats an answer of another shape as a failure", async () => {
    const c = checker(async () => ({ notes: "no version" }));
    await c.check.checkForUpdate(true);
    expect(c.line.cls).toBe("err");
    expect(c.line.msg.startsWith("检查更新失败：")).toBe(true);
    expect(c.offered).toEqual([]);
  });
});

describe("an automatic check", () => {
  it("that fails shows nothing and leaves the button alone", async () => {
    const c = checker(async () => {
      throw "timeout";
    });
    await c.check.checkForUpdate(false);
    vi.advanceTimersByTime(FLASH_MS * 2);
    expect(c.line.history).toEqual([]);
    expect(c.button).toEqual([]);
    expect(c.log).toEqual(["warn:自动检查更新失败: timeout"]);
  });

  it("without a newer version shows nothing; with one it only offers it", async () => {
    const none = checker(async () => null);
    await none.check.checkForUpdate(false);
    expect(none.line.history).toEqual([]);
    const some = checker(async () => NEWER);
    await some.check.checkForUpdate(false);
    expect(some.offered).toEqual([NEWER]);
  });

  it("does not run in a build without an update source, nor outside a host", async () => {
    for (const options of [{ configured: false }, { inHost: false }]) {
      const c = checker(async () => NEWER, options);
      await c.check.checkForUpdate(false);
      expect(c.ask).not.toHaveBeenCalled();
      expect(c.line.history).toEqual([]);
    }
  });
});

describe("a flashed status", () => {
  it("gives way to 就绪 when a scan runs at its end", () => {
    const { line, flash } = statusLine("后台扫描中…", "scanning");
    flash("✓ 已是最新版本", "done");
    line.scanning = true;
    vi.advanceTimersByTime(FLASH_MS);
    expect([line.msg, line.cls]).toEqual(["就绪", "done"]);
  });

  it("is not replaced when something else wrote the status meanwhile", () => {
    const { line, flash } = statusLine();
    flash("✓ 已是最新版本", "done");
    line.set("后台扫描中…", "scanning");
    vi.advanceTimersByTime(FLASH_MS);
    expect([line.msg, line.cls]).toEqual(["后台扫描中…", "scanning"]);
  });

  it("over another goes back to what was there before the first", () => {
    const { line, flash } = statusLine("已恢复上次扫描结果", "done");
    flash("正在检查中…", "");
    vi.advanceTimersByTime(FLASH_MS - 100);
    flash("检查更新失败：timeout", "err");
    vi.advanceTimersByTime(FLASH_MS - 1);
    expect(line.msg).toBe("检查更新失败：timeout");
    vi.advanceTimersByTime(1);
    expect([line.msg, line.cls]).toEqual(["已恢复上次扫描结果", "done"]);
  });
});

describe("the updater's answer", () => {
  it.each([
    [null, null],
    [undefined, null],
    [NEWER, { ...NEWER }],
    [{ version: "v2.0.0" }, { version: "2.0.0", currentVersion: "", notes: "", date: "", managed: false }],
    [
      { version: "2.0.0", currentVersion: "1.4.2", managed: true },
      { version: "2.0.0", currentVersion: "1.4.2", notes: "", date: "", managed: true },
    ],
  ])("%j is read as %j", (reply, want) => {
    expect(updateOf(reply)).toEqual(want);
  });

  it.each([["1.5.0"], [{ version: "" }], [{ version: 15 }], [[]]])("%j is no answer", (reply) => {
    expect(() => updateOf(reply)).toThrow();
  });

  it("gives trimmed notes, or the general ones when there are none", () => {
    expect(releaseNotes(updateOf(NEWER) ?? NEWER)).toBe("修复了扫描卡住的问题");
    expect(releaseNotes({ ...NEWER, notes: " \n " })).toBe("性能优化与问题修复。");
  });
});
