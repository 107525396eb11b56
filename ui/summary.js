// The texts around the views: breadcrumb, summary line, footer, the empty state, and the
// dialog that lists unreadable directories.

import { copyPath } from "./clipboard.js";
import { feed, setStatus } from "./feed.js";
import { fmt } from "./format.js";
import { groupDigits } from "./page-locale.js";
import { dlText } from "./i18n.js";
import { isVolumeRoot } from "./scopes.js";
import {
  ROOT,
  THISPC,
  alOf,
  el,
  keyOf,
  make,
  nodeOf,
  scopeLabel,
  scopeRootsNow,
  state,
  style,
} from "./state.js";
import { deniedIn, rootsSummary } from "./store.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./state.js").ViewName} ViewName */

/**
 * What the breadcrumb and the denied dialog need from navigation.
 * @typedef {object} Navigation
 * @property {(path: string, isChild?: boolean) => void} navigate
 * @property {() => void} goUp
 * @property {(path: string) => void} goToCrumb go to a crumb's path without pushing history
 * @property {(view: ViewName) => void} setView
 */

const GAP_MIN = 100 * 1024 * 1024;

/**
 * Totals of a node as the running scan counts them: the virtual root shows the whole scan's
 * figures, a scan root its own. Null when no progress applies.
 * @param {StoreNode} node
 * @returns {{ s: number, al: number } | null}
 */
function liveTotals(node) {
  const pr = state.scanProgress;
  if ((!state.scanning && !state.scanPartial) || !pr) return null;
  if (node.p === THISPC) return { s: pr.bytesScanned ?? 0, al: pr.allocatedBytes ?? 0 };
  const k = keyOf(node.p);
  const root = (pr.roots ?? []).find((r) => typeof r?.path === "string" && keyOf(r.path) === k);
  return root ? { s: root.bytesScanned ?? 0, al: root.allocatedBytes ?? 0 } : null;
}

/** The scope's root total: the virtual root's sum or the root node, live during a scan. */
function rootTotal() {
  const roots = scopeRootsNow();
  if (roots.length > 1) {
    const sum = rootsSummary(state, roots);
    const pc = nodeOf(THISPC);
    const live = pc ? liveTotals(pc) : null;
    return live ? { ...live, done: false } : sum;
  }
  const node = nodeOf(roots[0]);
  if (!node) return { s: 0, al: 0, done: false };
  const live = liveTotals(node);
  return live ? { ...live, done: false } : { s: node.s, al: alOf(node), done: node.done };
}

/** Keys of the denied directories within the current scope. */
export function deniedInScope() {
  return deniedIn(state, state.ROOTS);
}

/**
 * Parts joined by " · ".
 * @param {HTMLElement} target
 * @param {(string | HTMLElement)[]} parts
 */
function joinInto(target, parts) {
  target.replaceChildren();
  parts.forEach((p, i) => {
    if (i) target.append(" · ");
    target.append(p);
  });
}

/**
 * @param {Navigation} nav
 */
export function createSummary(nav) {
  /**
   * @param {string} text
   * @param {() => void} go
   */
  function crumb(text, go) {
    const a = make("button", "crumb", text);
    a.type = "button";
    a.addEventListener("click", go);
    return a;
  }

  const sep = () => make("span", "crumb-sep", style.separator);

  /** @param {StoreNode} node */
  function updateCrumb(node) {
    const bar = el("bar");
    /** @type {HTMLElement[]} */
    const items = [];
    if (state.stack.length) {
      items.push(
        crumb(dlText("⬅ 返回"), () => nav.goUp()),
        sep(),
      );
    }
    const rootPath = state.ROOTS.length > 1 ? THISPC : ROOT();
    const stack = state.stack;
    if (stack.length && keyOf(stack[0].path) !== keyOf(rootPath)) {
      items.push(
        crumb(scopeLabel(), () => nav.goToCrumb(rootPath)),
        sep(),
      );
    }
    for (const entry of stack) {
      const label = entry.path === THISPC ? scopeLabel() : entry.name;
      items.push(
        crumb(label, () => nav.goToCrumb(entry.path)),
        sep(),
      );
    }
    const live = liveTotals(node);
    const s = live ? live.s : node.s;
    const al = live ? live.al : alOf(node);
    const name = node.p === THISPC ? scopeLabel() : node.n;
    let head = name + " = " + fmt(s);
    if (!node.f) head += dlText(" · 占用 ") + fmt(al);
    items.push(make("b", "crumb-head", head));
    bar.replaceChildren(...items);
    bar.title = node.p === THISPC ? scopeLabel() : node.p;
  }

  /** @param {StoreNode} node */
  function updateSummary(node) {
    /** @type {(string | HTMLElement)[]} */
    const parts = [];
    if (node.summarized) {
      const s = make("span", "amber", dlText("部分明细已聚合"));
      s.title = dlText("可对当前目录开始扫描，展开更多明细");
      parts.push(s);
    }
    const total = rootTotal();
    const pr = state.scanProgress;
    const partial = !state.scanning && state.scanPartial;
    if (partial) {
      // Never a figure that reads like a final total: the scan stopped part way.
      const s = make(
        "span",
        "amber",
        dlText("扫描未完成：已扫描 ") + fmt(total.s) + dlText("（占用 ") + fmt(total.al) + dlText("）"),
      );
      s.title = dlText("扫描在完成前停止了，这只是已统计到的部分；点「开始扫描」得到完整结果");
      parts.push(s);
    } else if (total.s > 0) {
      const lead = state.scanning ? dlText("已扫描 ") : dlText("根目录总计 ");
      parts.push(lead + fmt(total.s) + dlText("（占用 ") + fmt(total.al) + dlText("）"));
    }
    if (state.volUsed > 0) parts.push(dlText("卷已用 ") + fmt(state.volUsed));
    if ((state.scanning || partial) && pr) {
      parts.push(
        dlText("已访问 ") +
          groupDigits(pr.directoriesVisited ?? 0) +
          dlText(" 个目录、") +
          groupDigits(pr.filesVisited ?? 0) +
          dlText(" 个文件"),
      );
      const rootsTotal = pr.rootsTotal ?? state.ROOTS.length;
      if (rootsTotal > 1) {
        parts.push(dlText("已完成 ") + (pr.rootsDone ?? 0) + "/" + rootsTotal + dlText(" 个扫描根"));
      }
    }
    const mounts = state.drivesCache.map((v) => v.mount);
    const wholeVolumes = state.ROOTS.length > 1 || isVolumeRoot(style, ROOT(), mounts);
    if (!state.scanning && total.done && state.volUsed > 0 && wholeVolumes) {
      const gap = state.volUsed - total.al;
      if (gap >= GAP_MIN) {
        const s = make("span", "amber", dlText("未计入 ") + fmt(gap));
        s.title = dlText(style.words.unseen);
        parts.push(s);
      } else if (gap <= -GAP_MIN) {
        const s = make("span", "amber", dlText("口径高估 ") + fmt(-gap));
        s.title = dlText("扫描占用高于卷已用：压缩/稀疏文件按逻辑大小估算偏高");
        parts.push(s);
      }
    }
    const denied = deniedInScope().length;
    if (denied > 0) {
      const s = make("span", "amber denied-link", "⛔ " + denied + dlText(" 个目录无权限"));
      s.title = dlText("这些目录无权限读取，体积只含已读到的部分——点击查看清单");
      s.addEventListener("click", openDeniedPanel);
      parts.push(s);
    }
    const secs = state.scanning ? (performance.now() - state.scanT0) / 1000 : state.lastScanSecs;
    if (secs > 0) parts.push(dlText("用时 ") + secs.toFixed(1) + "s");
    if (state.watchActive) {
      let text = dlText("⏱ 实时监视中");
      if (state.watchChanges > 0) text += dlText(" · 已感知 ") + state.watchChanges + dlText(" 项变更");
      parts.push(make("span", "green", text));
    }
    joinInto(el("summary"), parts);
  }

  /** @param {StoreNode} node */
  function updateFooter(node) {
    const location = state.curPath === THISPC ? scopeLabel() : state.curPath;
    const stats = el("foot-stats");
    stats.textContent = dlText("当前 ") + location + " · " + node.c.length + dlText(" 项");
    stats.title = location;
  }

  /**
   * The scope has no data. While a scan is on its way the overlay waits for it; otherwise it
   * invites a scan.
   */
  function showEmpty() {
    const label = scopeLabel();
    el("bar").replaceChildren(make("b", "crumb-head", label + dlText(" · 尚未扫描")));
    el("bar").title = label;

    /** @type {(string | HTMLElement)[]} */
    const parts = [];
    if (state.volTotal > 0) parts.push(dlText("卷总容量 ") + fmt(state.volTotal));
    if (state.volUsed > 0) parts.push(dlText("卷已用 ") + fmt(state.volUsed));
    parts.push(make("span", "muted", dlText("尚未扫描 · 点「开始扫描」开始")));
    joinInto(el("summary"), parts);

    el("foot-stats").textContent = dlText("当前 ") + label + dlText(" · 尚未扫描");
    el("foot-stats").title = label;

    const icon = el("wait-icon");
    if (state.scanning || state.scanPending) {
      icon.className = "spinner";
      icon.textContent = "";
      el("wait-text").textContent = dlText("等待扫描开始…");
    } else {
      icon.className = "glyph";
      icon.textContent = "🗂️";
      el("wait-text").textContent = label + dlText(" 还没有扫描记录 —— 点上方「开始扫描」开始");
    }
    el("wait").hidden = false;
  }

  /**
   * A directory that could not be read: the scan saw nothing in it, which is not the same as
   * an empty directory. Shown over the empty view.
   * @param {StoreNode} node
   */
  function showDenied(node) {
    const icon = el("wait-icon");
    icon.className = "glyph";
    icon.textContent = "⛔";
    const open = make("button", "", dlText("查看无权限目录"));
    open.type = "button";
    open.addEventListener("click", openDeniedPanel);
    el("wait-text").replaceChildren(
      make("div", "", dlText("无权读取 ") + node.p),
      make("div", "muted", dlText("扫描器看不到其中有什么。获得读取权限后可重新扫描。")),
      open,
    );
    el("wait").hidden = false;
  }

  /**
   * Why the path typed last was not taken, over the view, so that it is not mistaken for the
   * picture of that path.
   * @param {string} text
   */
  function showPathProblem(text) {
    const icon = el("wait-icon");
    icon.className = "glyph";
    icon.textContent = "⚠️";
    el("wait-text").replaceChildren(
      make("div", "", text),
      make("div", "muted", dlText("请检查路径后按 Enter 确认")),
    );
    el("wait").hidden = false;
  }

  // ---- denied dialog ----

  function closeDeniedPanel() {
    el("denied-mask").hidden = true;
  }

  function deniedRows() {
    return deniedInScope()
      .map((k) => ({ key: k, node: state.store.get(k) }))
      .sort((a, b) => (b.node?.s ?? 0) - (a.node?.s ?? 0));
  }

  function fillDeniedPanel() {
    const rows = deniedRows();
    el("denied-count").textContent = "（" + rows.length + "）";
    const list = el("denied-list");
    if (!rows.length) {
      list.replaceChildren(make("div", "denied-empty", dlText("当前扫描没有受限目录")));
      return;
    }
    list.replaceChildren(
      ...rows.map(({ key, node }) => {
        const path = node?.p ?? key;
        const row = make("div", "denied-row");
        const name = make("span", "denied-path mono", "📁 " + path);
        name.title = path;
        const open = make("button", "", dlText("📂 定位"));
        open.type = "button";
        open.addEventListener("click", () => feed.open(path, false));
        const enter = make("button", "", dlText("进入"));
        enter.type = "button";
        enter.addEventListener("click", () => {
          closeDeniedPanel();
          nav.setView("treemap");
          nav.navigate(path);
        });
        row.append(
          name,
          make("span", "denied-size mono", fmt(node?.s ?? 0)),
          make("span", "denied-size mono", fmt(alOf(node))),
          open,
          enter,
        );
        return row;
      }),
    );
  }

  function openDeniedPanel() {
    fillDeniedPanel();
    el("denied-mask").hidden = false;
  }

  /** A language change redraws the dialog when it is open. */
  function refreshDeniedPanel() {
    if (!el("denied-mask").hidden) fillDeniedPanel();
  }

  async function copyDeniedPaths() {
    const keys = deniedInScope();
    const ok = await copyPath(keys.join("\r\n"), el("denied-copy"));
    if (ok) setStatus(dlText("已复制 ") + keys.length + dlText(" 条路径"), "done");
  }

  function wireDeniedPanel() {
    el("denied-x").addEventListener("click", closeDeniedPanel);
    el("denied-close").addEventListener("click", closeDeniedPanel);
    el("denied-copy").addEventListener("click", copyDeniedPaths);
    el("denied-mask").addEventListener("click", (ev) => {
      if (ev.target === ev.currentTarget) closeDeniedPanel();
    });
  }

  return {
    updateCrumb,
    updateSummary,
    updateFooter,
    showEmpty,
    openDeniedPanel,
    refreshDeniedPanel,
    showDenied,
    showPathProblem,
    wireDeniedPanel,
  };
}
