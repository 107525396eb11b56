// The confirmation panel for an AI assistant's proposals: the user ticks what to carry out,
// and the page carries it out with its own engines — a migration through the pre-check and
// the migration engine, a clean-up into the trash — one item after another, reporting each
// outcome back over the channel and into the session log. Nothing happens without a tick
// and a press, and a press acts only on the proposal and the ticks the user last looked at:
// a proposal arriving meanwhile waits behind the badge, and the trash is asked about first.

import { recycleRefusal } from "./context-menu.js";
import { diagLog, feed, setStatus } from "./feed.js";
import { fmt } from "./format.js";
import { dlNativeText, dlText } from "./i18n.js";
import { askInPage, asking } from "./proposal-confirm.js";
import { changedSinceSeen, seenState, trashSummary } from "./proposal-consent.js";
import { actionLogLine, runLabel, scopeLabel, trashLines } from "./proposal-labels.js";
import { createVirtualList } from "./proposal-rows.js";
import { el, inScope, make, nodeOf, style } from "./state.js";

/** @typedef {import("./feed.js").MigrateUpdate} MigrateUpdate */
/** @typedef {import("./migrate-history.js").RunEnd} RunEnd */
/** @typedef {import("./proposal-consent.js").SeenState} SeenState */
/** @typedef {import("./proposal-confirm.js").Question} Question */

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

/**
 * What the page knows of one item. Rows are made from it, so that a row scrolled out and
 * back in shows the same tick, status and buttons.
 * @typedef {object} ItemState
 * @property {boolean} ticked
 * @property {boolean} locked cannot be ticked: no path, refused by the pre-check, carried out
 * @property {"" | "pending" | "done"} check the pre-check of a migration
 * @property {string} status
 * @property {"" | "ok" | "err"} tone
 * @property {number} bar 0–1, or -1 for none
 * @property {boolean} recycled
 * @property {{ destRoot: string, busy: boolean } | null} undo a finished migration's way back
 */

/**
 * @typedef {object} Model
 * @property {Proposal} proposal
 * @property {ItemState[]} items
 * @property {number} checking pre-checks not yet answered
 * @property {ItemResult[]} rowResults results of the rows' own buttons
 * @property {ItemResult[]} batchResults results of the finished batch, which later row actions keep
 */

/** The height of every row of the list, which the virtual list places by it. */
const ROW_HEIGHT = 100;
// How long a freshly shown proposal's run button ignores clicks: longer than a double click.
const ARMING_MS = 700;
/** Pre-checks sent at once: each reads its source tree, and the page stays responsive. */
const CHECKS_AT_ONCE = 2;
/** How many of the trash's paths the confirmation names. */
const NAMED_PATHS = 5;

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

/** @param {unknown} v */
const textOf = (v) => (typeof v === "string" ? v : "");

/** @param {ProposalItem} item */
const srcOf = (item) => textOf(item.src);

/**
 * The size the confirmation tells: the scan's, else the assistant's estimate.
 * @param {ProposalItem} item
 * @returns {number | undefined}
 */
function sizeOf(item) {
  const node = srcOf(item) ? nodeOf(srcOf(item)) : undefined;
  if (node) return node.s;
  return typeof item.est_bytes === "number" ? item.est_bytes : undefined;
}

/**
 * @param {ProposalItem} item
 * @returns {ItemState}
 */
function initialState(item) {
  const migrate = actionOf(item) === "migrate";
  const src = srcOf(item);
  return {
    ticked: migrate && src !== "",
    locked: migrate && src === "",
    check: "",
    status: "",
    tone: "",
    bar: -1,
    recycled: false,
    undo: null,
  };
}

/**
 * The pre-check's blockers as the user reads them, and as the log keeps them.
 * @param {{ blockers?: unknown }} check
 */
function blockersOf(check) {
  const raw = Array.isArray(check.blockers) ? check.blockers.map(String) : [];
  return {
    shown: raw.length ? raw.map((b) => dlNativeText(b)).join("；") : dlText("预检未通过"),
    logged: raw.length ? raw.join("；") : "预检未通过",
  };
}

/** @param {PanelDeps} deps */
export function createProposalPanel(deps) {
  /** The proposal on screen. @type {Proposal | null} */
  let propData = null;
  /** Its model. @type {Model | null} */
  let shown = null;
  /** @type {Map<string, Model>} */
  const models = new Map();
  /** @type {Proposal[]} */
  let propQueue = [];
  let propRunning = false;
  let propAborted = false;
  /** What the user saw at their last tick, or when the proposal was shown. @type {SeenState | null} */
  let seen = null;
  /** Until when the run button stays off after the panel showed a proposal. */
  let armedAt = 0;
  /** @type {{ model: Model, i: number }[]} */
  let checkQueue = [];
  let checkAt = 0;
  let checksInFlight = 0;
  /** @type {ReturnType<typeof createVirtualList> | null} */
  let list = null;
  /** The handler this panel put in the migration slot, while it is there. */
  /** @type {((u: MigrateUpdate) => void) | null} */
  let ownHandler = null;

  const words = WORDS[style.name];
  const mask = () => el("prop-mask");
  /** @param {string} id */
  const button = (id) => /** @type {HTMLButtonElement} */ (el(id));
  /** @param {string} text */
  const progressText = (text) => (el("prop-progress").textContent = text);
  const panelOpen = () => !mask().hidden;

  /** @param {Proposal} p */
  const labelOf = (p) => scopeLabel(p.scope, style.name) || dlText("通用");

  /**
   * The model of a proposal, made when it is first shown.
   * @param {Proposal} p
   */
  function modelOf(p) {
    let model = models.get(p.id);
    if (!model) {
      model = {
        proposal: p,
        items: p.items.map(initialState),
        checking: 0,
        rowResults: [],
        batchResults: [],
      };
      models.set(p.id, model);
    }
    return model;
  }

  /** @param {Model} model */
  const tickedIndices = (model) =>
    model.items.flatMap((st, i) =>
      st.ticked && !st.locked && actionOf(model.proposal.items[i]) !== "note" ? [i] : [],
    );

  /** @param {Model} model */
  const seenNow = (model) => seenState(model.proposal.id, model.proposal.items, tickedIndices(model));

  /** The user has looked at the panel: what it shows now is what they chose. */
  function noteSeen() {
    seen = shown ? seenNow(shown) : null;
  }

  /**
   * @param {Model} model
   * @param {string} what
   * @param {string} outcome
   * @param {"info" | "error"} [level]
   */
  const logAction = (model, what, outcome, level = "info") =>
    feed.appLog(level, actionLogLine(model.proposal.id, what, outcome));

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
          if (!propRunning && !asking()) open(p);
        });
        return tab;
      }),
    );
  }

  function updateRunButton() {
    let migrations = 0;
    let cleanups = 0;
    if (shown) {
      for (const i of tickedIndices(shown)) {
        if (actionOf(shown.proposal.items[i]) === "migrate") migrations++;
        else cleanups++;
      }
    }
    const checking = shown?.checking ?? 0;
    const run = button("prop-run");
    run.textContent = runLabel(migrations, cleanups, checking);
    run.disabled =
      propRunning ||
      checking > 0 ||
      migrations + cleanups === 0 ||
      !shown ||
      !isPending(shown.proposal) ||
      performance.now() < armedAt;
  }

  /**
   * @param {Model} model
   * @param {number} i
   */
  const rowOnScreen = (model, i) => (model === shown ? list?.rowAt(i) : undefined);

  /**
   * @param {Model} model
   * @param {number} i
   * @param {string} text
   * @param {"" | "ok" | "err"} [tone]
   */
  function rowStatus(model, i, text, tone = "") {
    const st = model.items[i];
    st.status = text;
    st.tone = tone;
    const status = rowOnScreen(model, i)?.querySelector(".prop-status");
    if (!(status instanceof HTMLElement)) return;
    status.textContent = text;
    status.title = text;
    status.className = "prop-status" + (tone ? " " + tone : "");
  }

  /**
   * @param {Model} model
   * @param {number} i
   * @param {number} share 0–1, or -1 to hide the bar
   */
  function rowBar(model, i, share) {
    model.items[i].bar = share;
    const bar = rowOnScreen(model, i)?.querySelector(".prop-bar");
    if (!(bar instanceof HTMLElement)) return;
    bar.hidden = share < 0;
    /** @type {HTMLElement} */ (bar.firstElementChild).style.width = Math.max(0, share) * 100 + "%";
  }

  /**
   * Makes a shown row again after its buttons or tick changed.
   * @param {Model} model
   * @param {number} i
   */
  function repaintRow(model, i) {
    if (model === shown) list?.repaint(i);
  }

  /**
   * A row of the shown proposal, made from its model.
   * @param {number} i
   */
  function renderRow(i) {
    const model = /** @type {Model} */ (shown);
    const item = model.proposal.items[i];
    const st = model.items[i];
    const action = actionOf(item);
    const src = srcOf(item);
    const row = make("div", "prop-row prop-" + action);
    row.dataset.index = String(i);
    const head = make("div", "prop-row-head");
    const refusal = action === "cleanup" && !st.recycled ? cleanupRefusal(src) : "";
    if (refusal && st.ticked) {
      // The scan no longer holds it: the tick goes, and a run asks again.
      st.ticked = false;
      queueMicrotask(updateRunButton);
    }
    if (action !== "note") {
      const tick = make("input");
      tick.type = "checkbox";
      tick.setAttribute("aria-label", src);
      tick.checked = st.ticked;
      tick.disabled = st.locked || refusal !== "";
      if (action === "cleanup") tick.title = dlText("勾选后随「执行」一并移入回收站");
      tick.addEventListener("change", () => {
        st.ticked = tick.checked;
        noteSeen();
        updateRunButton();
      });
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
    if (src) {
      const locate = make("button", "small", dlText("📂 定位"));
      locate.type = "button";
      locate.addEventListener("click", () => feed.open(src, true));
      actions.append(locate);
      if (action === "cleanup") {
        const recycle = make("button", "small", dlText("🗑 移入回收站"));
        recycle.type = "button";
        recycle.title = dlText(words.recycleHint);
        recycle.disabled = refusal !== "" || st.recycled;
        recycle.addEventListener("click", () => void recycleRowAction(model, i));
        actions.append(recycle);
      }
      if (st.undo) {
        const undo = make("button", "small", dlText("↩ 撤销迁移"));
        undo.type = "button";
        undo.disabled = st.undo.busy;
        undo.addEventListener("click", () => void undoRowAction(model, i));
        actions.append(undo);
      }
    }
    head.append(actions);
    row.append(head);
    const destRoot = textOf(item.dest_root);
    if (action === "migrate" && destRoot) row.append(lineOf(dlText("目标：") + destRoot));
    const reason = textOf(item.reason);
    if (reason) row.append(lineOf(dlText("理由：") + reason));
    const text = st.status || (refusal ? dlText("不能勾选：") + refusal : "");
    const status = make("div", "prop-status" + (st.tone ? " " + st.tone : ""), text);
    status.title = text;
    const bar = make("div", "prop-bar");
    const fill = make("i");
    fill.style.width = Math.max(0, st.bar) * 100 + "%";
    bar.append(fill);
    bar.hidden = st.bar < 0;
    row.append(status, bar);
    return row;
  }

  /** @param {string} text */
  function lineOf(text) {
    const line = make("div", "prop-line", text);
    line.title = text;
    return line;
  }

  // ---- pre-checks ----

  /**
   * Pre-checks every migration of a proposal not checked yet, as the migration dialog
   * would: a blocked one loses its tick and cannot be ticked.
   * @param {Model} model
   */
  function precheck(model) {
    model.proposal.items.forEach((item, i) => {
      const st = model.items[i];
      if (actionOf(item) !== "migrate" || st.check !== "" || st.locked) return;
      st.check = "pending";
      model.checking++;
      checkQueue.push({ model, i });
    });
    pumpChecks();
  }

  function pumpChecks() {
    while (checksInFlight < CHECKS_AT_ONCE && checkAt < checkQueue.length) {
      const { model, i } = checkQueue[checkAt++];
      const item = model.proposal.items[i];
      checksInFlight++;
      feed.migrateCheck(srcOf(item), textOf(item.dest_root), (raw, failure) => {
        checksInFlight--;
        settleCheck(model, i, raw, failure);
        pumpChecks();
      });
    }
    if (checkAt >= checkQueue.length) {
      checkQueue = [];
      checkAt = 0;
    }
  }

  /**
   * @param {Model} model
   * @param {number} i
   * @param {unknown} raw
   * @param {string} [failure]
   */
  function settleCheck(model, i, raw, failure) {
    const st = model.items[i];
    st.check = "done";
    model.checking--;
    const check =
      raw && typeof raw === "object" ? /** @type {{ ok?: unknown, blockers?: unknown }} */ (raw) : null;
    if (check && check.ok !== true) {
      st.ticked = false;
      st.locked = true;
      st.status = "⛔ " + blockersOf(check).shown;
      st.tone = "err";
    } else if (!check) {
      // Not known to be refused: unticked, for the user to tick; the batch checks again.
      st.ticked = false;
      st.status = dlText("⛔ 预检失败") + (failure ? "：" + dlNativeText(failure) : "");
      st.tone = "err";
    }
    repaintRow(model, i);
    if (model === shown) updateRunButton();
  }

  // ---- showing ----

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
    for (const id of models.keys()) {
      if (id !== p.id && !propQueue.some((q) => q.id === id)) models.delete(id);
    }
    const model = modelOf(p);
    propData = model.proposal;
    shown = model;
    el("prop-scope").textContent = scopeLabel(p.scope, style.name)
      ? "【" + scopeLabel(p.scope, style.name) + "】"
      : "";
    el("prop-summary").textContent = p.summary ?? "";
    el("prop-notice").hidden = true;
    progressText("");
    // Shown first, so that the list knows its height when it makes its rows.
    mask().hidden = false;
    list ??= createVirtualList(el("prop-list"), ROW_HEIGHT, renderRow);
    list.reset(p.items.length, make("div", "prop-empty", dlText("提案没有条目")));
    precheck(model);
    renderTabs();
    // A click already on its way when the panel appeared must not land on its run button.
    armedAt = performance.now() + ARMING_MS;
    setTimeout(updateRunButton, ARMING_MS + 10);
    syncButtons();
    noteSeen();
  }

  /**
   * A proposal arrived while the panel is open or busy: it waits behind the badge.
   */
  function waitBehindBadge() {
    el("prop-notice").hidden = false;
    renderTabs();
  }

  /** @param {unknown} raw */
  function showProposal(raw) {
    if (!isProposal(raw)) return;
    const p = propQueue.find((q) => q.id === raw.id) ?? raw;
    if (isPending(p) && !propQueue.includes(p)) propQueue.push(p);
    updateBadge();
    const again = propData?.id === p.id;
    diagLog(
      "info",
      (again ? "重新打开" : "收到") + " AI 提案「" + (p.summary ?? "") + "」（" + p.items.length + " 项）",
    );
    if (again && panelOpen()) return;
    if (propRunning) {
      setStatus(dlText("收到新 AI 提案，但当前批次执行中——完成后可从状态栏「待确认」打开"), "err");
      waitBehindBadge();
      return;
    }
    // Never swapped in under the user's eyes or pointer.
    if (panelOpen() || asking()) {
      waitBehindBadge();
      return;
    }
    open(p);
  }

  /** @param {unknown[]} list */
  function restoreProposals(list) {
    let added = 0;
    for (const p of list) {
      if (isProposal(p) && isPending(p) && !propQueue.some((q) => q.id === p.id)) {
        propQueue.push(p);
        added++;
      }
    }
    updateBadge();
    const pending = propQueue.filter(isPending);
    if (!pending.length) return;
    if (propRunning || panelOpen() || asking()) {
      if (added) waitBehindBadge();
      return;
    }
    open(/** @type {Proposal} */ (pending.at(-1)));
  }

  /** @param {boolean} reject */
  function closeProposal(reject) {
    if (propRunning || asking()) return;
    if (reject && propData && isPending(propData)) {
      feed.aiProposalResult(propData.id, "rejected", []);
      propData.status = "rejected";
      models.delete(propData.id);
      propQueue = propQueue.filter((q) => q.id !== propData?.id);
      updateBadge();
    }
    mask().hidden = true;
  }

  // ---- carrying items out ----

  /**
   * Moves one item's path to the trash, showing the system's progress on its row.
   * @param {Model} model
   * @param {number} i
   * @returns {Promise<ItemResult>}
   */
  function recycleItem(model, i) {
    const src = srcOf(model.proposal.items[i]);
    const what = "移入回收站 " + src;
    logAction(model, what, "开始");
    // Checked here again: the scan may have changed since the tick.
    const refusal = cleanupRefusal(src);
    if (refusal) {
      rowStatus(model, i, "⛔ " + refusal, "err");
      logAction(model, what, "失败：" + refusal, "error");
      return Promise.resolve({ src, ok: false, error: refusal });
    }
    const startedAt = performance.now();
    let share = -1;
    let current = "";
    const show = () => {
      const seconds = Math.round((performance.now() - startedAt) / 1000);
      let text = dlText("正在移入回收站 · 已用 ") + seconds + dlText(" 秒");
      if (share >= 0) text += dlText(" · 系统估算");
      if (current) text += " · " + current;
      rowStatus(model, i, text);
      rowBar(model, i, share);
    };
    show();
    const timer = setInterval(show, 1000);
    return new Promise((resolve) => {
      feed.recycleDelete(
        [src],
        (failed, reason) => {
          clearInterval(timer);
          rowBar(model, i, -1);
          if (reason || failed.length) {
            rowStatus(model, i, dlText("⛔ 移入回收站失败（文件被占用？）"), "err");
            if (reason) diagLog("error", "recycle: " + reason);
            logAction(model, what, "失败：" + (reason || "未能移入：" + failed.join("、")), "error");
            resolve({ src, ok: false, error: dlText("回收站删除失败") });
            return;
          }
          rowStatus(model, i, dlText("🗑 已移入回收站（可在回收站还原）"), "ok");
          const st = model.items[i];
          st.ticked = false;
          st.locked = true;
          st.recycled = true;
          repaintRow(model, i);
          deps.forget(src);
          logAction(model, what, "完成");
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
   * @param {Model} model
   * @param {number} i
   * @param {{ src: string, destRoot: string, undo: boolean }} what
   * @param {(u: MigrateUpdate) => void} onRecord
   * @returns {Promise<MigrateUpdate>}
   */
  function runEngine(model, i, what, onRecord) {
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
        rowBar(model, i, -1);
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
   * @param {Model} model
   * @param {number} i
   * @returns {Promise<ItemResult | null>} null when Stop came during the pre-check
   */
  async function migrateItem(model, i, k = 0, n = 0) {
    const item = model.proposal.items[i];
    const src = srcOf(item);
    const destRoot = textOf(item.dest_root);
    const what = "迁移 " + src + " → " + destRoot;
    logAction(model, what, "开始");
    rowStatus(model, i, dlText("预检中"));
    progressText(dlText("第 ") + k + "/" + n + dlText(" 项：预检 ") + src);
    const raw = await migrateCheck(src, destRoot);
    if (propAborted) {
      rowStatus(model, i, dlText("已停止"));
      logAction(model, what, "已停止");
      return null;
    }
    const check = /** @type {{ ok?: boolean, blockers?: unknown, dest_path?: unknown } | null} */ (raw);
    if (!check) {
      rowStatus(model, i, dlText("⛔ 预检失败"), "err");
      logAction(model, what, "失败：预检失败", "error");
      return { src, ok: false, error: dlText("预检失败") };
    }
    if (check.ok !== true) {
      const blockers = blockersOf(check);
      rowStatus(model, i, "⛔ " + blockers.shown, "err");
      logAction(model, what, "失败：" + blockers.logged, "error");
      return { src, ok: false, error: blockers.shown };
    }
    rowStatus(model, i, dlText("准备迁移"));
    const dest = typeof check.dest_path === "string" && check.dest_path ? check.dest_path : destRoot;
    const labels = { copy: dlText("复制"), verify: dlText("校验"), switch: dlText(words.switching) };
    const end = await runEngine(model, i, { src, destRoot, undo: false }, (u) => {
      let text = labels[/** @type {"copy" | "verify" | "switch"} */ (u.stage)];
      let share = -1;
      if (u.stage === "copy" && u.bytes_total > 0) {
        text += " · " + fmt(u.bytes_done) + " / " + fmt(u.bytes_total);
        share = u.bytes_done / u.bytes_total;
      } else if (u.files_total > 0) {
        share = u.files_done / u.files_total;
      }
      if (u.current) text += "\n" + u.current;
      rowStatus(model, i, text);
      rowBar(model, i, Math.min(1, share));
    });
    if (end.stage !== "done") {
      const text = endText(end);
      rowStatus(model, i, text, "err");
      logAction(model, what, "失败：" + (end.message || end.stage), "error");
      return { src, ok: false, error: text };
    }
    rowStatus(model, i, dlText("✓ 迁移完成 · 建议先验证相关软件可用"), "ok");
    logAction(model, what, "完成");
    const st = model.items[i];
    st.ticked = false;
    st.locked = true;
    if (destRoot) st.undo = { destRoot, busy: false };
    repaintRow(model, i);
    return { src, ok: true, dest };
  }

  /**
   * @param {Model} model
   * @param {ItemResult} result
   */
  function reportRowResult(model, result) {
    model.rowResults.push(result);
    // A finished proposal keeps its status and its batch's results: an undo afterwards
    // adds to what the assistant reads, it does not reopen the proposal.
    const p = model.proposal;
    feed.aiProposalResult(p.id, p.status ?? "pending", [...model.batchResults, ...model.rowResults]);
  }

  /**
   * The question before a trash run: how many, how much, which.
   * @param {ProposalItem[]} items
   * @returns {Pick<Question, "lines" | "paths" | "more" | "hint">}
   */
  function trashQuestion(items) {
    const summary = trashSummary(
      items.map((item) => ({ src: srcOf(item), bytes: sizeOf(item) })),
      NAMED_PATHS,
    );
    const { head, more } = trashLines(summary);
    return {
      lines: [{ text: head }],
      paths: summary.first,
      more,
      hint: dlText("可在系统回收站还原，确认无误前请勿清空回收站。"),
    };
  }

  /**
   * @param {Model} model
   * @param {number} i
   */
  async function recycleRowAction(model, i) {
    if (propRunning || asking() || model !== shown) return;
    const item = model.proposal.items[i];
    const yes = await askInPage({ title: dlText("移入回收站？"), ...trashQuestion([item]) });
    if (!yes || propRunning || model.items[i].recycled) return;
    propRunning = true;
    syncButtons();
    const result = await recycleItem(model, i);
    propRunning = false;
    syncButtons();
    reportRowResult(model, result);
  }

  /**
   * @param {Model} model
   * @param {number} i
   */
  async function undoRowAction(model, i) {
    const st = model.items[i];
    const way = st.undo;
    if (!way || way.busy) return;
    if (propRunning) {
      rowStatus(model, i, dlText("当前批次执行中，稍后再撤销"));
      return;
    }
    const src = srcOf(model.proposal.items[i]);
    const destRoot = way.destRoot;
    const what = "撤销迁移 " + src + " ← " + destRoot;
    way.busy = true;
    repaintRow(model, i);
    propRunning = true;
    syncButtons();
    logAction(model, what, "开始");
    rowStatus(model, i, dlText("⟳ 撤销迁移中…"));
    const stages = { copy: "回移", verify: "校验", switch: "恢复目录" };
    const end = await runEngine(model, i, { src, destRoot, undo: true }, (u) => {
      const pct = u.bytes_total > 0 ? Math.round((u.bytes_done / u.bytes_total) * 100) : 100;
      const stage = dlText(stages[/** @type {"copy" | "verify" | "switch"} */ (u.stage)]);
      rowStatus(
        model,
        i,
        dlText("⟳ 撤销·") + stage + "… " + pct + "%" + (u.current ? " · " + u.current : ""),
      );
    });
    propRunning = false;
    syncButtons();
    if (end.stage === "done") {
      st.undo = null;
      repaintRow(model, i);
      rowStatus(model, i, dlText("↩ 撤销完成：数据已回到原位（目标侧已清理）"), "ok");
      logAction(model, what, "完成");
      reportRowResult(model, { src, ok: true, action: "undo" });
    } else {
      const text = endText(end);
      way.busy = false;
      repaintRow(model, i);
      rowStatus(model, i, text, "err");
      logAction(model, what, "失败：" + (end.message || end.stage), "error");
      reportRowResult(model, { src, ok: false, error: dlText("撤销：") + text });
    }
  }

  /**
   * Clean-ups the scan no longer holds lose their tick before a run.
   * @param {Model} model
   */
  function dropRefusedTicks(model) {
    for (const i of tickedIndices(model)) {
      if (actionOf(model.proposal.items[i]) !== "cleanup") continue;
      if (!cleanupRefusal(srcOf(model.proposal.items[i]))) continue;
      model.items[i].ticked = false;
      repaintRow(model, i);
    }
  }

  /**
   * The question before a batch: asked when it holds clean-ups, or when the proposal or its
   * ticks changed since the user last looked.
   * @param {Model} model
   * @param {number[]} chosen
   * @param {boolean} changed
   * @returns {Question | null}
   */
  function batchQuestion(model, chosen, changed) {
    const items = model.proposal.items;
    const migrations = chosen.filter((i) => actionOf(items[i]) === "migrate");
    const cleanups = chosen.filter((i) => actionOf(items[i]) === "cleanup").map((i) => items[i]);
    if (!changed && !cleanups.length) return null;
    /** @type {Question["lines"]} */
    const lines = [];
    if (changed) {
      lines.push({
        text: dlText("⚠ 提案或勾选在你上次查看后有变化，请核对将要执行的内容。"),
        cls: "prop-ask-changed",
      });
    }
    if (migrations.length) lines.push({ text: dlText("将迁移：") + migrations.length + dlText(" 项") });
    if (!cleanups.length) return { lines };
    const trash = trashQuestion(cleanups);
    return { ...trash, lines: [...lines, ...trash.lines] };
  }

  async function runProposal() {
    if (propRunning || !shown || asking()) return;
    if (deps.migrationDialogRunning()) {
      progressText(dlText("⛔ 迁移对话框正在执行——请先等它完成或关闭"));
      return;
    }
    const model = shown;
    if (model.checking > 0 || performance.now() < armedAt) return;
    dropRefusedTicks(model);
    const chosen = tickedIndices(model);
    if (!chosen.length) {
      progressText(dlText("没有勾选任何可执行项"));
      updateRunButton();
      return;
    }
    const now = seenNow(model);
    const question = batchQuestion(model, chosen, changedSinceSeen(seen, now));
    if (question) {
      const yes = await askInPage(question);
      if (!yes) {
        progressText(dlText("已取消，未做任何改动"));
        return;
      }
      // The user confirmed what the question showed; anything else since is asked again.
      seen = now;
      if (shown !== model || changedSinceSeen(now, seenNow(model))) {
        await runProposal();
        return;
      }
    }
    if (propRunning) return;
    propRunning = true;
    propAborted = false;
    syncButtons();
    /** @type {ItemResult[]} */
    const results = [];
    let k = 0;
    for (const i of chosen) {
      if (propAborted) break;
      k++;
      const item = model.proposal.items[i];
      if (actionOf(item) === "cleanup") {
        progressText(dlText("第 ") + k + "/" + chosen.length + dlText(" 项：清理 ") + srcOf(item));
        results.push(await recycleItem(model, i));
      } else {
        const result = await migrateItem(model, i, k, chosen.length);
        if (!result) break;
        results.push(result);
      }
    }
    finish(model, results);
  }

  /**
   * @param {Model} model
   * @param {ItemResult[]} results
   */
  function finish(model, results) {
    const proposal = model.proposal;
    const status = propAborted ? "aborted" : "done";
    propRunning = false;
    if (ownHandler) {
      ownHandler = null;
      feed.migrateHandler = null;
    }
    const all = [...results, ...model.rowResults];
    model.batchResults = results;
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
      if (propRunning || asking()) return;
      const pending = propQueue.filter(isPending);
      const target = pending.at(-1) ?? propData;
      if (target) open(target);
    });
  }

  return { showProposal, restoreProposals, runProposal, closeProposal, wire };
}
