// The context menu that the treemap, the list and the rankings share: reveal, the system's own
// menu, copy, enter, expand, rescan, recycle, migrate and AI for one path.

import { copyPath } from "./clipboard.js";
import { diagLog, feed, setStatus } from "./feed.js";
import { fmt } from "./format.js";
import { groupDigits } from "./page-locale.js";
import { dlNativeText, dlText } from "./i18n.js";
import { THISPC, el, hooks, make, markDirty, nodeOf, state, style } from "./state.js";
import { SYSTEM_TREES } from "./system-paths.js";
import { alOf, propDelta, removeSubtree } from "./store.js";

/**
 * @typedef {object} MenuDeps
 * @property {(path: string) => void} navigate
 * @property {() => void} render
 * @property {(path: string) => boolean} isExpanded
 * @property {(path: string) => void} toggleExpanded
 */

/** The copy feedback stays this long before the menu goes. */
const COPY_CLOSE_MS = 650;
/** Distance the menu keeps from the window's edges. */
const EDGE = 8;

/**
 * Why the trash must not take a path, or "" when it may. The native side checks again, the
 * user's home directory included, which the page does not know.
 * @param {string} path
 */
export function recycleRefusal(path) {
  if (path === THISPC) return dlText("不能把「全部磁盘」移到回收站");
  if (style.name === "windows") {
    return path.replace(/\\+$/, "").length <= 2 ? dlText("盘根不可删除") : "";
  }
  const p = style.normalizeArg(path);
  if (SYSTEM_TREES.has(p)) return dlText("不能把系统目录 ") + p + dlText(" 移到回收站");
  if (state.drivesCache.some((v) => v.mount === p))
    return dlText("不能把挂载点 ") + p + dlText(" 移到回收站");
  return "";
}

/**
 * Where the menu goes: at the pointer, kept inside the window.
 * @param {number} x pointer
 * @param {number} y pointer
 * @param {number} w menu width
 * @param {number} h menu height (already capped to the window)
 * @param {number} winW
 * @param {number} winH
 */
export function menuPosition(x, y, w, h, winW, winH) {
  const left = Math.max(EDGE, Math.min(x, winW - w - EDGE));
  const top = Math.max(EDGE, Math.min(y, winH - h - EDGE));
  return { left, top };
}

/**
 * @param {MenuDeps} deps
 */
export function createContextMenu(deps) {
  /** Counts openings, so that a delayed close spares a menu opened since. */
  let opened = 0;

  const box = () => el("ctx");

  function close() {
    const m = document.getElementById("ctx");
    if (m && !m.hidden) {
      m.hidden = true;
      m.replaceChildren();
    }
  }

  function isOpen() {
    return !box().hidden;
  }

  /**
   * @param {string} glyph
   * @param {string} text
   * @param {(label: HTMLElement) => void} action
   * @param {string} [cls]
   */
  function item(glyph, text, action, cls = "") {
    const b = make("button", "ctx-item" + (cls ? " " + cls : ""));
    b.type = "button";
    const label = make("span", "ctx-tx", text);
    b.append(make("span", "ctx-ic", glyph), label);
    b.addEventListener("click", () => action(label));
    return b;
  }

  /**
   * Opens the menu for a path at the pointer.
   * @param {MouseEvent} event
   * @param {string} path
   * @param {boolean} isFile
   */
  function open(event, path, isFile) {
    event.preventDefault?.();
    const m = box();
    const token = ++opened;
    /** @param {() => void} fn */
    const closing = (fn) => () => {
      close();
      fn();
    };

    /** @type {HTMLElement[]} */
    const parts = [make("div", "ctx-head", path)];
    parts.push(
      item(
        "📂",
        isFile ? dlText("打开所在文件夹（并选中）") : dlText(style.words.openFolder),
        closing(() => feed.open(path, isFile)),
      ),
      item(
        "🪟",
        dlText("调出系统右键菜单…"),
        closing(() => {
          setStatus(dlText("已请求调出系统右键菜单"), "done");
          feed.shellContextMenu(path);
        }),
      ),
      item("📋", dlText("复制完整路径"), (label) => {
        copyPath(path, label);
        setTimeout(() => {
          if (opened === token) close();
        }, COPY_CLOSE_MS);
      }),
      make("div", "ctx-sep"),
    );
    if (!isFile) {
      parts.push(
        item(
          "↯",
          dlText("进入此目录"),
          closing(() => deps.navigate(path)),
        ),
        item(
          "⊞",
          deps.isExpanded(path) ? dlText("收起") : dlText("展开"),
          closing(() => {
            deps.toggleExpanded(path);
            deps.render();
          }),
        ),
        item(
          "⟳",
          dlText("重新扫描此目录"),
          closing(() => {
            setStatus(dlText("正在重新扫描此目录…"), "scanning");
            feed.scanRefresh(path);
          }),
        ),
      );
    }
    parts.push(
      item(
        "🗑",
        dlText("移入回收站（可还原）"),
        closing(() => recycle(path)),
        "danger",
      ),
    );
    // A directory moved away is taken back rather than moved again; its link is a file here.
    const moved = state.moved.get(style.key(path));
    if (moved) {
      parts.push(
        item(
          "↩",
          dlText("撤销迁移…"),
          closing(() => hooks.openMigrate?.(moved.src, { undo: moved })),
        ),
      );
    }
    if (!isFile) {
      if (!moved) {
        parts.push(
          item(
            "📦",
            dlText(style.words.migrateItem),
            closing(() => hooks.openMigrate?.(path)),
          ),
        );
      }
      parts.push(
        item(
          "🤖",
          dlText("AI 辅助迁移 / 清理…"),
          closing(() => openAiAssist(path)),
        ),
      );
    }
    m.replaceChildren(...parts);

    // Shown first, then measured: its size depends on the texts.
    m.style.maxHeight = Math.max(0, window.innerHeight - 2 * EDGE) + "px";
    m.style.left = "0px";
    m.style.top = "0px";
    m.hidden = false;
    m.scrollTop = 0;
    const r = m.getBoundingClientRect();
    const at = menuPosition(
      event.clientX,
      event.clientY,
      r.width,
      r.height,
      window.innerWidth,
      window.innerHeight,
    );
    m.style.left = at.left + "px";
    m.style.top = at.top + "px";
  }

  /**
   * Asks, then moves one item to the trash. What the trash may not take is refused with a
   * text that names it; the question names the item's size and, for a directory whose
   * entries are known, how many it holds.
   * @param {string} path
   */
  function recycle(path) {
    if (state.scanning) {
      setStatus(dlText("扫描进行中——请先停止再删除"), "err");
      return;
    }
    const refusal = recycleRefusal(path);
    if (refusal) {
      setStatus(refusal, "err");
      return;
    }
    const node = nodeOf(path);
    let figures = "";
    if (node) {
      figures = fmt(node.s) + dlText("（占用 ") + fmt(alOf(node)) + dlText("）");
      if (!node.f && node.listedAt) figures += dlText(" · 含 ") + groupDigits(node.c.length) + dlText(" 项");
    }
    const question =
      dlText("移入回收站？") +
      "\n" +
      path +
      (figures ? "\n" + figures : "") +
      "\n\n" +
      dlText("可在系统回收站还原，确认无误前请勿清空回收站。");
    if (!window.confirm(question)) return;
    setStatus(dlText("正在移入回收站…"), "scanning");
    feed.recycleDelete(
      [path],
      (failed, reason) => {
        if (reason) {
          setStatus(dlNativeText(reason), "err");
          return;
        }
        if (failed.length) {
          setStatus(dlText("移入回收站失败（文件被占用？）：") + failed[0], "err");
          return;
        }
        diagLog("info", "右键移入回收站: " + path);
        setStatus(dlText("已移入回收站：") + path, "done");
        const gone = removeSubtree(state, path);
        propDelta(state, path, -gone.s, -gone.al);
        markDirty();
      },
      () => {},
    );
  }

  // The AI dialog comes with its own part; until then the channel's state answers.

  /** @param {string} path */
  function openAiAssist(path) {
    if (hooks.openAiAssist) {
      hooks.openAiAssist(path);
      return;
    }
    feed.aiChannelInfo((info) => {
      if (!info?.port) setStatus(dlText("🔌 通道未启动"), "err");
    });
  }

  /** A press anywhere outside the menu closes it. */
  function wire() {
    document.addEventListener(
      "pointerdown",
      (ev) => {
        const m = document.getElementById("ctx");
        if (m && !m.hidden && !(ev.target instanceof Node && m.contains(ev.target))) close();
      },
      true,
    );
  }

  return { open, close, isOpen, wire, recycle };
}
