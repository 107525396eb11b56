// The confirmation panel for an AI assistant's proposals: the user ticks what to carry out,
// and the page carries it out with its own engines — a migration through the pre-check and
// the migration engine, a clean-up into the trash — one item after another, reporting each
// outcome back over the channel. Nothing happens without a tick and a press.

import { recycleRefusal } from "./context-menu.js";
import { diagLog, feed, setStatus } from "./feed.js";
import { fmt } from "./format.js";
import { dlNativeText, dlText } from "./i18n.js";
import { runLabel, scopeLabel } from "./proposal-labels.js";
import { alOf } from "./store.js";
import { el, inScope, make, nodeOf, style } from "./state.js";

/** @typedef {import("./feed.js").MigrateUpdate} MigrateUpdate */
/** @typedef {import("./migrate-history.js").RunEnd} RunEnd */

/**
 * @typedef {object} ProposalItem
 * @property {string} [action] "migrate", "cleanup" or "note"
 * @property {string} [src]
 * @property {string} [dest_root]
 * @property {string} [reason]
 * @property {number} [est_bytes]
 */

/**
 * @typedef {object} Proposal
 * @property {string} id
 * @property {string} [summary]
 * @property {ProposalItem[]} items
 * @property {string} [status]
 * @property {string} [scope]
 */

/**
 * @typedef {object} ItemResult
 * @property {string} src
 * @property {boolean} ok
 * @property {string} [action]
 * @property {string} [dest]
 * @property {string} [error]
 */

/**
 * @typedef {object} PanelDeps
 * @property {(run: RunEnd) => void} recount counts again what a migration or undo may have changed
 * @property {(path: string) => void} forget takes a path that is gone out of the page's data
 * @property {() => boolean} migrationDialogRunning the migration dialog runs a migration
 */

/** Texts that name the system's parts, per path style. */
const WORDS = {
  windows: {
    note: [
      "来自 AI 助手的建议清单。勾选要执行的",
      "迁移",
      "项后点击执行—— 复制 → 校验 → junction 切换全程由 Vastmere 完成，任何失败源目录原样保留。 清理类建议只做展示与定位（删除请自行确认）。",
    ],
    switching: "切换 junction",
    recycleHint: "移入 Windows 系统回收站（可在回收站还原，勿随手清空回收站）",
  },
  posix: {
    note: [
      "来自 AI 助手的建议清单。勾选要执行的",
      "迁移",
      "项后点击执行—— 复制 → 校验 → 符号链接切换全程由 Vastmere 完成，任何失败源目录原样保留。 清理类建议只做展示与定位（删除请自行确认）。",
    ],
    switching: "切换符号链接",
    recycleHint: "移入系统回收站（可在回收站还原，勿随手清空回收站）",
  },
};

/**
 * Why a clean-up item cannot be ticked, or "" when it can: the trash never takes a volume
 * root or a system tree, and the page takes only what it has measured and can show.
 * @param {string} src
 */
export function cleanupRefusal(src) {
  if (!src) return dlText("没有路径");
  const refused = recycleRefusal(src);
  if (refused) return refused;
  if (!inScope(src) || !nodeOf(src)) return dlText("不在本次扫描的明细中，无法确认大小");
  return "";
}

/**
 * @param {unknown} p
 * @returns {p is Proposal}
 */
function isProposal(p) {
  if (!p || typeof p !== "object") return false;
  const o = /** @type {Record<string, unknown>} */ (p);
  return typeof o.id === "string" && Array.isArray(o.items) && o.items.length > 0;
}

/** @param {ProposalItem} item */
const actionOf = (item) => (item.action === "migrate" || item.action === "cleanup" ? item.action : "note");

/** @param {Proposal} p */
const isPending = (p) => (p.status ?? "pending") === "pending";

/** @param {PanelDeps} deps */
export function createProposalPanel(deps) {
  /** @type {Proposal | null} */
  let propData = null;
  /** @type {Proposal[]} */
  let propQueue = [];
  let propRunning = false;
  let propAborted = false;
  /** @type {ItemResult[]} */
  let propResults = [];
  /** The results of the shown proposal's finished batch, which later row actions keep. */
  /** @type {ItemResult[]} */
  let batchResults = [];
  /** @type {{ tick: HTMLInputElement | null, status: HTMLElement, bar: HTMLElement, actions: HTMLElement, recycle: HTMLButtonElement | null }[]} */
  let rows = [];
  /** The handler this panel put in the migration slot, while it is there. */
  /** @type {((u: MigrateUpdate) => void) | null} */
  let ownHandler = null;

  const words = WORDS[style.name];
  const mask = () => el("prop-mask");
  /** @param {string} id */
  const button = (id) => /** @type {HTMLButtonElement} */ (el(id));
  /** @param {string} text */
  const progressText = (text) => (el("prop-progress").textContent = text);

  /** @param {Proposal} p */
  const labelOf = (p) => scopeLabel(p.scope, style.name) || dlText("通用");

  function updateBadge() {
    const pending = propQueue.filter(isPending);
    const fab = button("prop-fab");
    fab.hidden = pending.length === 0;
    el("prop-count").textContent = pending.length >= 2 ? String(pending.length) : "";
    fab.title = dlText("AI 提案待确认：") + pending.map(labelOf).join("、") + dlText(" —— 点击打开确认面板");
  }

  function renderTabs() {
    const pending = propQueue.filter(isPending);
    const tabs = el("prop-tabs");
    tabs.hidden = pending.length < 2;
    tabs.replaceChildren(
      ...pending.map((p) => {
        const tab = make("button", "prop-tab" + (p.id === propData?.id ? " on" : ""));
        tab.type = "button";
        tab.textContent = labelOf(p) + dlText("（") + p.items.length + dlText("项）");
        tab.addEventListener("click", () => {
          if (!propRunning) open(p);
        });
        return tab;
      }),
    );
  }

  function updateRunButton() {
    let migrations = 0;
    let cleanups = 0;
    propData?.items.forEach((item, i) => {
      if (!rows[i]?.tick?.checked) return;
      if (actionOf(item) === "migrate") migrations++;
      else if (actionOf(item) === "cleanup") cleanups++;
    });
    const run = button("prop-run");
    run.textContent = runLabel(migrations, cleanups);
    run.disabled = propRunning || migrations + cleanups === 0;
  }

  /**
   * @param {number} i
   * @param {string} text
   * @param {"" | "ok" | "err"} [tone]
   */
  function rowStatus(i, text, tone = "") {
    const status = rows[i]?.status;
    if (!status) return;
    status.textContent = text;
    status.className = "prop-status" + (tone ? " " + tone : "");
  }

  /**
   * @param {number} i
   * @param {number} share 0–1, or -1 to hide the bar
   */
  function rowBar(i, share) {
    const bar = rows[i]?.bar;
    if (!bar) return;
    bar.hidden = share < 0;
    /** @type {HTMLElement} */ (bar.firstElementChild).style.width = Math.max(0, share) * 100 + "%";
  }

  /**
   * @param {ProposalItem} item
   * @param {number} i
   */
  function itemRow(item, i) {
    const action = actionOf(item);
    const src = typeof item.src === "string" ? item.src : "";
    const row = make("div", "prop-row prop-" + action);
    const head = make("div", "prop-row-head");
    /** @type {HTMLInputElement | null} */
    let tick = null;
    let refusal = "";
    if (action !== "note") {
      tick = /** @type {HTMLInputElement} */ (make("input"));
      tick.type = "checkbox";
      tick.setAttribute("aria-label", src);
      if (action === "migrate") {
        tick.checked = Boolean(src);
        tick.disabled = !src;
      } else {
        tick.title = dlText("勾选后随「执行」一并移入回收站");
        refusal = cleanupRefusal(src);
        tick.disabled = refusal !== "";
      }
      tick.addEventListener("change", updateRunButton);
      head.append(tick);
    }
    const badge = { migrate: "📦 迁移", cleanup: "🧹 清理建议", note: "📝 说明" }[action];
    head.append(make("span", "prop-badge prop-badge-" + action, dlText(badge)));
    const path = make("span", "prop-path mono", src);
    path.title = src;
    const node = src ? nodeOf(src) : undefined;
    const size = node ? fmt(node.s) : typeof item.est_bytes === "number" ? fmt(item.est_bytes) : "";
    head.append(path, make("span", "prop-size mono", size));
    const actions = make("span", "prop-actions");
    /** @type {HTMLButtonElement | null} */
    let recycleButton = null;
    if (src) {
      const locate = make("button", "small", dlText("📂 定位"));
      locate.type = "button";
      locate.addEventListener("click", () => feed.open(src, true));
      actions.append(locate);
      if (action === "cleanup") {
        recycleButton = make("button", "small", dlText("🗑 移入回收站"));
        recycleButton.type = "button";
        recycleButton.title = dlText(words.recycleHint);
        recycleButton.disabled = refusal !== "";
        recycleButton.addEventListener("click", () => void recycleRowAction(i));
        actions.append(recycleButton);
      }
    }
    head.append(actions);
    row.append(head);
    if (action === "migrate" && item.dest_root) {
      row.append(make("div", "prop-line", dlText("目标：") + item.dest_root));
    }
    if (item.reason) row.append(make("div", "prop-line", dlText("理由：") + item.reason));
    const status = make("div", "prop-status");
    const bar = make("div", "prop-bar");
    bar.append(make("i"));
    bar.hidden = true;
    row.append(status, bar);
    rows[i] = { tick, status, bar, actions, recycle: recycleButton };
    if (refusal) rowStatus(i, dlText("不能勾选：") + refusal);
    return row;
  }

  function renderItems() {
    const list = el("prop-list");
    rows = [];
    if (!propData || propData.items.length === 0) {
      list.replaceChildren(make("div", "prop-empty", dlText("提案没有条目")));
    } else {
      list.replaceChildren(...propData.items.map((item, i) => itemRow(item, i)));
    }
    updateRunButton();
  }

  function syncButtons() {
    button("prop-run").disabled = propRunning;
    button("prop-ignore").disabled = propRunning;
    button("prop-x").disabled = propRunning;
    button("prop-stop").hidden = !propRunning;
    if (!propRunning) updateRunButton();
  }

  /** @param {Proposal} p */
  function open(p) {
    const [before, bold, after] = words.note;
    el("prop-note").replaceChildren(dlText(before), make("b", "", dlText(bold)), dlText(after));
    if (p.id !== propData?.id) {
      propResults = [];
      batchResults = [];
    }
    propData = p;
    el("prop-scope").textContent = scopeLabel(p.scope, style.name)
      ? "【" + scopeLabel(p.scope, style.name) + "】"
      : "";
    el("prop-summary").textContent = p.summary ?? "";
    progressText("");
    renderItems();
    renderTabs();
    syncButtons();
    mask().hidden = false;
  }

  /** @param {unknown} raw */
  function showProposal(raw) {
    if (!isProposal(raw)) return;
    const p = raw;
    if (isPending(p) && !propQueue.some((q) => q.id === p.id)) propQueue.push(p);
    updateBadge();
    const again = propData?.id === p.id;
    diagLog(
      "info",
      (again ? "重新打开" : "收到") + " AI 提案「" + (p.summary ?? "") + "」（" + p.items.length + " 项）",
    );
    if (propRunning) {
      setStatus(dlText("收到新 AI 提案，但当前批次执行中——完成后可从状态栏「待确认」打开"), "err");
      return;
    }
    open(p);
  }

  /** @param {unknown[]} list */
  function restoreProposals(list) {
    for (const p of list) {
      if (isProposal(p) && isPending(p) && !propQueue.some((q) => q.id === p.id)) propQueue.push(p);
    }
    const pending = propQueue.filter(isPending);
    if (!pending.length) return;
    if (propRunning) updateBadge();
    else {
      updateBadge();
      open(/** @type {Proposal} */ (pending.at(-1)));
    }
  }

  /** @param {boolean} reject */
  function closeProposal(reject) {
    if (propRunning) return;
    if (reject && propData && isPending(propData)) {
      feed.aiProposalResult(propData.id, "rejected", []);
      propData.status = "rejected";
      propQueue = propQueue.filter((q) => q.id !== propData?.id);
      updateBadge();
    }
    mask().hidden = true;
  }

  // ---- carrying items out ----

  /**
   * Moves one item's path to the trash, showing the system's progress on its row.
   * @param {number} i
   * @returns {Promise<ItemResult>}
   */
  function recycleItem(i) {
    const src = /** @type {string} */ (propData?.items[i].src);
    const startedAt = performance.now();
    let share = -1;
    let current = "";
    const show = () => {
      const seconds = Math.round((performance.now() - startedAt) / 1000);
      let text = dlText("正在移入回收站 · 已用 ") + seconds + dlText(" 秒");
      if (share >= 0) text += dlText(" · 系统估算");
      if (current) text += " · " + current;
      rowStatus(i, text);
      rowBar(i, share);
    };
    show();
    const timer = setInterval(show, 1000);
    return new Promise((resolve) => {
      feed.recycleDelete(
        [src],
        (failed, reason) => {
          clearInterval(timer);
          rowBar(i, -1);
          if (reason || failed.length) {
            rowStatus(i, dlText("⛔ 移入回收站失败（文件被占用？）"), "err");
            if (reason) diagLog("error", "recycle: " + reason);
            resolve({ src, ok: false, error: dlText("回收站删除失败") });
            return;
          }
          rowStatus(i, dlText("🗑 已移入回收站（可在回收站还原）"), "ok");
          const row = rows[i];
          if (row?.tick) {
            row.tick.checked = false;
            row.tick.disabled = true;
          }
          if (row?.recycle) row.recycle.disabled = true;
          deps.forget(src);
          resolve({ src, ok: true, action: "recycled" });
        },
        (raw) => {
          const m = /** @type {{ current?: unknown, total?: unknown, done?: unknown }} */ (raw ?? {});
          if (typeof m.current === "string") current = m.current;
          if (typeof m.total === "number" && m.total > 0 && typeof m.done === "number") {
            share = Math.max(share, Math.min(0.99, m.done / m.total));
          }
          show();
        },
      );
    });
  }

  /**
   * @param {string} src
   * @param {string} destRoot
   * @returns {Promise<unknown>}
   */
  const migrateCheck = (src, destRoot) =>
    new Promise((resolve) => feed.migrateCheck(src, destRoot, (r) => resolve(r)));

  /**
   * Runs one migration or undo to its end, showing its records on the row; what it may
   * have changed on disk is counted again.
   * @param {number} i
   * @param {{ src: string, destRoot: string, undo: boolean }} what
   * @param {(u: MigrateUpdate) => void} onRecord
   * @returns {Promise<MigrateUpdate>}
   */
  function runEngine(i, what, onRecord) {
    let switched = false;
    let copied = false;
    return new Promise((resolve) => {
      ownHandler = (u) => {
        if (!u || !u.stage) return;
        if (u.stage === "switch") switched = true;
        if (u.stage === "copy" && !what.undo) copied = true;
        if (u.stage === "copy" || u.stage === "verify" || u.stage === "switch") {
          onRecord(u);
          return;
        }
        ownHandler = null;
        if (feed.migrateHandler === handler) feed.migrateHandler = null;
        rowBar(i, -1);
        deps.recount({ src: what.src, destRoot: what.destRoot, stage: u.stage, switched, copied });
        resolve(u);
      };
      const handler = (/** @type {MigrateUpdate} */ u) => ownHandler?.(u);
      feed.migrateHandler = handler;
      if (what.undo) feed.migrateUndo(what.src, what.destRoot);
      else feed.migrateStart(what.src, what.destRoot);
    });
  }

  /** @param {MigrateUpdate} u */
  function endText(u) {
    const message = dlNativeText(u.message || u.stage);
    const locked =
      Array.isArray(u.locked) && u.locked.length
        ? dlText("（") + u.locked.length + dlText(" 个文件被占用）")
        : "";
    return (u.stage === "aborted" ? "⏹ " : "⛔ ") + message + locked;
  }

  /**
   * @param {number} i
   * @returns {Promise<ItemResult | null>} null when Stop came during the pre-check
   */
  async function migrateItem(i, k = 0, n = 0) {
    const item = /** @type {ProposalItem} */ (propData?.items[i]);
    const src = item.src ?? "";
    const destRoot = item.dest_root ?? "";
    rowStatus(i, dlText("预检中"));
    progressText(dlText("第 ") + k + "/" + n + dlText(" 项：预检 ") + src);
    const raw = await migrateCheck(src, destRoot);
    if (propAborted) {
      rowStatus(i, dlText("已停止"));
      return null;
    }
    const check = /** @type {{ ok?: boolean, blockers?: unknown, dest_path?: unknown } | null} */ (raw);
    if (!check) {
      rowStatus(i, dlText("⛔ 预检失败"), "err");
      return { src, ok: false, error: dlText("预检失败") };
    }
    if (check.ok !== true) {
      const blockers = Array.isArray(check.blockers)
        ? check.blockers.map((b) => dlNativeText(String(b)))
        : [];
      const text = blockers.length ? blockers.join("；") : dlText("预检未通过");
      rowStatus(i, "⛔ " + text, "err");
      return { src, ok: false, error: text };
    }
    rowStatus(i, dlText("准备迁移"));
    const dest = typeof check.dest_path === "string" && check.dest_path ? check.dest_path : destRoot;
    const labels = { copy: dlText("复制"), verify: dlText("校验"), switch: dlText(words.switching) };
    const end = await runEngine(i, { src, destRoot, undo: false }, (u) => {
      let text = labels[/** @type {"copy" | "verify" | "switch"} */ (u.stage)];
      let share = -1;
      if (u.stage === "copy" && u.bytes_total > 0) {
        text += " · " + fmt(u.bytes_done) + " / " + fmt(u.bytes_total);
        share = u.bytes_done / u.bytes_total;
      } else if (u.files_total > 0) {
        share = u.files_done / u.files_total;
      }
      if (u.current) text += "\n" + u.current;
      rowStatus(i, text);
      rowBar(i, Math.min(1, share));
    });
    if (end.stage !== "done") {
      const text = endText(end);
      rowStatus(i, text, "err");
      return { src, ok: false, error: text };
    }
    rowStatus(i, dlText("✓ 迁移完成 · 建议先验证相关软件可用"), "ok");
    const tick = rows[i]?.tick;
    if (tick) {
      tick.checked = false;
      tick.disabled = true;
    }
    offerUndo(i, src, destRoot);
    return { src, ok: true, dest };
  }

  /**
   * @param {number} i
   * @param {string} src
   * @param {string} destRoot
   */
  function offerUndo(i, src, destRoot) {
    const row = rows[i];
    if (!row || !src || !destRoot) return;
    const undo = make("button", "small", dlText("↩ 撤销迁移"));
    undo.type = "button";
    undo.addEventListener("click", () => void undoRowAction(i, undo, src, destRoot));
    row.actions.append(undo);
  }

  /** @param {ItemResult} result */
  function reportRowResult(result) {
    propResults.push(result);
    // A finished proposal keeps its status and its batch's results: an undo afterwards
    // adds to what the assistant reads, it does not reopen the proposal.
    if (propData) {
      feed.aiProposalResult(propData.id, propData.status ?? "pending", [...batchResults, ...propResults]);
    }
  }

  /** @param {number} i */
  async function recycleRowAction(i) {
    if (propRunning || !propData) return;
    // One press outside a batch: asked as the menu's own trash item asks.
    const src = propData.items[i].src ?? "";
    const node = nodeOf(src);
    const question =
      dlText("移入回收站？") +
      "\n" +
      src +
      (node ? "\n" + fmt(node.s) + dlText("（占用 ") + fmt(alOf(node)) + dlText("）") : "") +
      "\n\n" +
      dlText("可在系统回收站还原，确认无误前请勿清空回收站。");
    if (!window.confirm(question)) return;
    propRunning = true;
    syncButtons();
    const result = await recycleItem(i);
    propRunning = false;
    syncButtons();
    reportRowResult(result);
  }

  /**
   * @param {number} i
   * @param {HTMLButtonElement} undo
   * @param {string} src
   * @param {string} destRoot
   */
  async function undoRowAction(i, undo, src, destRoot) {
    if (propRunning) {
      rowStatus(i, dlText("当前批次执行中，稍后再撤销"));
      return;
    }
    undo.disabled = true;
    propRunning = true;
    syncButtons();
    rowStatus(i, dlText("⟳ 撤销迁移中…"));
    const stages = { copy: "回移", verify: "校验", switch: "恢复目录" };
    const end = await runEngine(i, { src, destRoot, undo: true }, (u) => {
      const pct = u.bytes_total > 0 ? Math.round((u.bytes_done / u.bytes_total) * 100) : 100;
      const stage = dlText(stages[/** @type {"copy" | "verify" | "switch"} */ (u.stage)]);
      rowStatus(i, dlText("⟳ 撤销·") + stage + "… " + pct + "%" + (u.current ? " · " + u.current : ""));
    });
    propRunning = false;
    syncButtons();
    if (end.stage === "done") {
      rowStatus(i, dlText("↩ 撤销完成：数据已回到原位（目标侧已清理）"), "ok");
      reportRowResult({ src, ok: true, action: "undo" });
    } else {
      const text = endText(end);
      rowStatus(i, text, "err");
      undo.disabled = false;
      reportRowResult({ src, ok: false, error: dlText("撤销：") + text });
    }
  }

  async function runProposal() {
    if (propRunning || !propData) return;
    if (deps.migrationDialogRunning()) {
      progressText(dlText("⛔ 迁移对话框正在执行——请先等它完成或关闭"));
      return;
    }
    const proposal = propData;
    const chosen = proposal.items.map((item, i) => ({ item, i })).filter(({ i }) => rows[i]?.tick?.checked);
    if (!chosen.length) {
      progressText(dlText("没有勾选任何可执行项"));
      return;
    }
    propRunning = true;
    propAborted = false;
    syncButtons();
    /** @type {ItemResult[]} */
    const results = [];
    let k = 0;
    for (const { item, i } of chosen) {
      if (propAborted) break;
      k++;
      if (actionOf(item) === "cleanup") {
        progressText(dlText("第 ") + k + "/" + chosen.length + dlText(" 项：清理 ") + (item.src ?? ""));
        results.push(await recycleItem(i));
      } else {
        const result = await migrateItem(i, k, chosen.length);
        if (!result) break;
        results.push(result);
      }
    }
    finish(proposal, results);
  }

  /**
   * @param {Proposal} proposal
   * @param {ItemResult[]} results
   */
  function finish(proposal, results) {
    const status = propAborted ? "aborted" : "done";
    propRunning = false;
    if (ownHandler) {
      ownHandler = null;
      feed.migrateHandler = null;
    }
    batchResults = results;
    const all = [...results, ...propResults];
    const ok = all.filter((r) => r.ok).length;
    const failed = all.length - ok;
    progressText(
      dlText("完成：✓ ") +
        ok +
        dlText(" 成功 · ⛔ ") +
        failed +
        dlText(" 失败") +
        (propAborted ? dlText(" · 已手动停止") : "") +
        dlText("（结果已回传，AI 可经 /api/proposal 查询）"),
    );
    proposal.status = status;
    propQueue = propQueue.filter((q) => q.id !== proposal.id);
    feed.aiProposalResult(proposal.id, status, all);
    syncButtons();
    button("prop-run").disabled = true;
    renderTabs();
    updateBadge();
    if (ok > 0) setStatus(dlText("AI 提案执行完毕（成功 ") + ok + dlText(" 项）"), "done");
  }

  function stop() {
    if (!propRunning) return;
    propAborted = true;
    progressText(dlText("正在停止（当前项完成后结束）…"));
    if (ownHandler) feed.migrateStop();
  }

  function wire() {
    button("prop-run").addEventListener("click", () => void runProposal());
    button("prop-stop").addEventListener("click", stop);
    button("prop-ignore").addEventListener("click", () => closeProposal(true));
    button("prop-x").addEventListener("click", () => closeProposal(false));
    mask().addEventListener("click", (ev) => {
      if (ev.target === ev.currentTarget) closeProposal(false);
    });
    button("prop-fab").addEventListener("click", () => {
      if (propRunning) return;
      const pending = propQueue.filter(isPending);
      const target = pending.at(-1) ?? propData;
      if (target) open(target);
    });
  }

  return { showProposal, restoreProposals, runProposal, closeProposal, wire };
}
