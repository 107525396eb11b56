// The proposal panel's labels that are worth testing alone: a proposal's scope and the
// run button's count of what is ticked.

import { dlText } from "./i18n.js";

/**
 * The scope's label: "C:\+D:\" for drive roots, "/+/home" for mount points; empty for
 * none or "global".
 * @param {string | undefined} scope
 * @param {"windows" | "posix"} styleName
 */
export function scopeLabel(scope, styleName) {
  if (!scope || scope === "global") return "";
  const roots = scope.split(",").filter(Boolean);
  if (styleName === "posix") return roots.join("+");
  return roots.map((r) => r.replace(/\\+$/, "").toUpperCase() + "\\").join("+");
}

/**
 * The run button's text for the ticked items.
 * @param {number} migrations
 * @param {number} cleanups
 */
export function runLabel(migrations, cleanups) {
  if (migrations + cleanups === 0) return dlText("执行选中的迁移");
  return (
    dlText("执行选中项（") +
    migrations +
    dlText(" 迁移") +
    (cleanups > 0 ? dlText(" · ") + cleanups + dlText(" 清理") : "") +
    dlText("）")
  );
}
