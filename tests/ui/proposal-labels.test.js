import { describe, expect, it } from "vitest";
import { runLabel, scopeLabel } from "../../ui/proposal-labels.js";

describe("a proposal's scope label", () => {
  it.each([
    [undefined, "windows", ""],
    ["", "windows", ""],
    ["global", "posix", ""],
    ["c:\\", "windows", "C:\\"],
    ["c:\\,d:\\", "windows", "C:\\+D:\\"],
    ["/", "posix", "/"],
    ["/,/home,/media/u/USB", "posix", "/+/home+/media/u/USB"],
  ])("%j in the %s style is %j", (scope, styleName, label) => {
    expect(scopeLabel(scope, /** @type {"windows" | "posix"} */ (styleName))).toBe(label);
  });
});

describe("the run button", () => {
  it("counts the ticked migrations and clean-ups, and asks for a tick when none is", () => {
    expect(runLabel(0, 0)).toBe("执行选中的迁移");
    expect(runLabel(2, 0)).toBe("执行选中项（2 迁移）");
    expect(runLabel(1, 3)).toBe("执行选中项（1 迁移 · 3 清理）");
    expect(runLabel(0, 1)).toBe("执行选中项（0 迁移 · 1 清理）");
  });
});
