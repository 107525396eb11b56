// The migration dialog: pick a target volume or folder, show the native pre-check, run the
// move with live progress, list locked files with advice, and undo after success. It also
// opens on a migration finished long ago, to take it back, and on one that was interrupted,
// to finish it or roll it back. While it is open it receives the migration's progress records.

import { hostInfo } from "./bridge.js";
import { feed } from "./feed.js";
import { fmt } from "./format.js";
import { dlNativeText, dlText } from "./i18n.js";
import { GENERAL_CARD, migrationGuidance } from "./migrate-guidance.js";
import { twoWays, unfinishedOf } from "./migrate-history.js";
import { progressView } from "./migrate-progress.js";
import { preselectVolume, targetPath, targetVolumes, volumeOption } from "./migrate-target.js";
import { formatDateTime, groupDigits } from "./page-locale.js";
import { el, keyOf, make, nodeOf, state, style } from "./state.js";

/** @typedef {import("./feed.js").MigrateUpdate} MigrateUpdate */
/** @typedef {import("./migrate-history.js").FinishedMigration} FinishedMigration */
/** @typedef {import("./migrate-history.js").UnfinishedMigration} UnfinishedMigration */
/** @typedef {import("./migrate-history.js").RunCommand} RunCommand */
/** @typedef {import("./migrate-history.js").RunEnd} RunEnd */
/** @typedef {import("./migrate-progress.js").ProgressView} ProgressView */
/** @typedef {import("./scopes.js").VolumeInfo} VolumeInfo */

/**
 * @typedef {object} MigrateCheckResult
 * @property {boolean} ok
 * @property {string[]} blockers
 * @property {string[]} warnings
 * @property {number} src_bytes
 * @property {number} src_files
 * @property {number} dest_free
 * @property {boolean} same_volume
 * @property {UnfinishedMigration | null} unfinished an interrupted run of this source
 */

/**
 * @typedef {object} MigrateDialogDeps
 * @property {() => void} rescan presses the main Start button
 * @property {(run: RunEnd) => void} recount counts again what a run may have changed
 */

/**
 * @typedef {object} MigrateOpenOptions
 * @property {FinishedMigration} [undo] a finished migration, to be taken back
 * @property {string} [destRoot] the target folder, given rather than picked (an interrupted
 *   run's, which must be finished or rolled back where it began)
 */

/** @param {string} id */
const button = (id) => /** @type {HTMLButtonElement} */ (el(id));
const volumeSelect = () => /** @type {HTMLSelectElement} */ (el("mig-vol"));
const folderField = () => /** @type {HTMLInputElement} */ (el("mig-folder"));

/**
 * @param {unknown} r
 * @returns {MigrateCheckResult | null}
 */
function checkResultOf(r) {
  if (!r || typeof r !== "object") return null;
  const o = /** @type {Record<string, unknown>} */ (r);
  const texts = (/** @type {unknown} */ v) =>
    Array.isArray(v) ? v.filter((t) => typeof t === "string") : [];
  const count = (/** @type {unknown} */ v) => (typeof v === "number" && v > 0 ? v : 0);
  return {
    ok: o.ok === true,
    blockers: texts(o.blockers),
    warnings: texts(o.warnings),
    src_bytes: count(o.src_bytes),
    src_files: count(o.src_files),
    dest_free: count(o.dest_free),
    same_volume: o.same_volume === true,
    unfinished: unfinishedOf(o.unfinished),
  };
}

/** @param {MigrateDialogDeps} deps */
export function createMigrateDialog(deps) {
  let migSrc = "";
  /** @type {VolumeInfo[]} */
  let migVolumes = [];
  let migDestDir = "";
  /** A target folder given by the caller, which the user does not change. */
  let givenRoot = "";
  let migChecking = false;
  let migRunning = false;
  let migUndoing = false;
  /** The target root of the first start; retries and the undo keep to it. */
  let runRoot = "";
  /** A migration has begun to copy, so the target exists. */
  let copied = false;
  /** The current run has reached its switch: what lies at the source has changed. */
  let switched = false;
  /** The command of the current or last run. */
  /** @type {RunCommand} */
  let lastCommand = "migrate_start";
  /** What Start runs: a migration, or after a run's end that run again ("重试"). */
  /** @type {RunCommand} */
  let startCommand = "migrate_start";
  /** The interrupted run the pre-check reported. */
  /** @type {UnfinishedMigration | null} */
  let unfinished = null;
  /** Counts openings and checks, so that a late answer for an earlier one is dropped. */
  let openings = 0;
  let checks = 0;

  const mask = () => el("mig-mask");
  const isOpen = () => !mask().hidden;

  /**
   * @param {string} id
   * @param {boolean} shown
   */
  function show(id, shown) {
    el(id).hidden = !shown;
  }

  /**
   * @param {string} label
   * @param {boolean} enabled
   */
  function setStart(label, enabled) {
    const b = button("mig-start");
    b.textContent = dlText(label);
    b.disabled = !enabled;
  }

  /** The target can change only before the first start, and not while a check runs. */
  function syncTargetControls() {
    const fixed = migChecking || migRunning || runRoot !== "" || givenRoot !== "";
    volumeSelect().disabled = fixed || migVolumes.length === 0;
    button("mig-pick").disabled = fixed;
    if (fixed) show("mig-folder-row", false);
    button("mig-close").disabled = migRunning;
  }

  function selectedRoot() {
    if (givenRoot) return givenRoot;
    if (migDestDir) return migDestDir;
    return migVolumes[volumeSelect().selectedIndex]?.mount ?? "";
  }

  /**
   * @param {string} cls
   * @param {string} text
   */
  const line = (cls, text) => make("div", "mig-line" + (cls ? " " + cls : ""), text);

  /**
   * @param {string} title
   * @param {string} advice
   */
  function card(title, advice) {
    const c = make("div", "mig-card");
    c.append(make("div", "mig-card-title", title), make("div", "mig-card-text", advice));
    return c;
  }

  /**
   * @param {string} path
   * @param {MigrateOpenOptions} [options]
   */
  function openMigrate(path, options = {}) {
    const opening = ++openings;
    checks++;
    feed.migrateHandler = onMigrateEvent;
    migSrc = path;
    migVolumes = [];
    migDestDir = "";
    migUndoing = false;
    migRunning = false;
    migChecking = true;
    runRoot = "";
    copied = false;
    switched = false;
    unfinished = null;
    lastCommand = startCommand = "migrate_start";
    const undo = options.undo ?? null;
    // An interrupted run of this source goes on where it began, whoever opens the dialog.
    const journal = state.migrations.unfinished;
    const interrupted =
      journal && journal.destRoot && keyOf(journal.src) === keyOf(path) ? journal.destRoot : "";
    givenRoot = undo ? undo.destRoot : options.destRoot || interrupted;
    for (const id of [
      "mig-undo",
      "mig-stop",
      "mig-rescan",
      "mig-prog",
      "mig-locked",
      "mig-folder-row",
      "mig-resume",
      "mig-rollback",
    ]) {
      show(id, false);
    }
    show("mig-to-row", !undo);
    show("mig-start", !undo);
    setStart("检查中…", false);
    button("mig-undo").title = dlText(style.words.migrateUndoHint);
    // The browser host cannot show a native chooser to the browser: a path field instead.
    show("mig-pick", Boolean(hostInfo) && !givenRoot);
    folderField().value = "";
    // A moved directory's own node is its link: the figures are the migration's.
    const node = nodeOf(path);
    const size = undo ? fmt(undo.bytes) : node ? fmt(node.s) : "";
    el("mig-src").textContent = size ? path + "  ·  " + size : path;
    el("mig-src").title = path;
    el("mig-free").textContent = "";
    el("mig-dest").textContent = "";
    mask().hidden = false;
    button("mig-close").focus();

    if (undo) {
      offerUndo(undo);
      return;
    }
    if (givenRoot) {
      volumeSelect().replaceChildren(new Option(givenRoot, ""));
      runMigrateCheck();
      return;
    }
    volumeSelect().replaceChildren(new Option(dlText("加载卷…"), ""));
    el("mig-check").replaceChildren(line("muted", dlText("正在枚举本地卷…")));
    syncTargetControls();
    feed.listVolumes((all) => {
      if (opening !== openings || !isOpen()) return;
      migVolumes = targetVolumes(style, all);
      volumeSelect().replaceChildren(
        ...migVolumes.map((v, i) => new Option(volumeOption(v, dlText), String(i))),
      );
      if (migVolumes.length) volumeSelect().selectedIndex = preselectVolume(style, migVolumes, path);
      runMigrateCheck();
    });
  }

  /**
   * A finished migration, to be taken back: where it went, when and how much, and Undo.
   * @param {FinishedMigration} m
   */
  function offerUndo(m) {
    migChecking = false;
    runRoot = m.destRoot;
    el("mig-dest").textContent = m.dest;
    const when = m.timeMs ? dlText("迁移于 ") + formatDateTime(m.timeMs) + " · " : "";
    el("mig-check").replaceChildren(
      line("ok", "✓ " + when + fmt(m.bytes) + " · " + groupDigits(m.files) + dlText(" 个文件")),
      line("muted", dlText(style.words.migrateUndoHint)),
    );
    show("mig-undo", true);
    button("mig-undo").disabled = false;
    syncTargetControls();
  }

  function runMigrateCheck() {
    const root = selectedRoot();
    const check = ++checks;
    el("mig-dest").textContent = root ? targetPath(style, root, migSrc) : "";
    el("mig-free").textContent = "";
    unfinished = null;
    show("mig-resume", false);
    show("mig-rollback", false);
    show("mig-start", true);
    if (!root) {
      migChecking = false;
      el("mig-check").replaceChildren(line("err", dlText("没有可作为目标的本地卷，请选择文件夹")));
      setStart("不可迁移", false);
      syncTargetControls();
      return;
    }
    migChecking = true;
    setStart("检查中…", false);
    syncTargetControls();
    const waiting = line("muted", "");
    waiting.append(make("span", "spinner small"), dlText("正在评估：统计体积、检查空间与可迁移性…"));
    el("mig-check").replaceChildren(waiting);
    feed.migrateCheck(migSrc, root, (result, failure) => {
      if (check !== checks || !isOpen()) return;
      migChecking = false;
      showCheck(checkResultOf(result), failure);
      syncTargetControls();
    });
  }

  /**
   * @param {MigrateCheckResult | null} r
   * @param {string} [failure]
   */
  function showCheck(r, failure) {
    const area = el("mig-check");
    if (!r) {
      const why = failure ? dlText("预检失败") + "：" + dlNativeText(failure) : dlText("预检失败");
      area.replaceChildren(line("err", why));
      setStart("不可迁移", false);
      return;
    }
    const lines = [
      ...r.blockers.map((b) => line("err", "⛔ " + dlNativeText(b))),
      ...r.warnings.map((w) => line("warn", "⚠ " + dlNativeText(w))),
    ];
    el("mig-free").textContent = dlText("目标剩余 ") + fmt(r.dest_free);
    if (r.unfinished) {
      // An interrupted run is finished or rolled back, never started afresh.
      unfinished = r.unfinished;
      area.replaceChildren(...lines);
      show("mig-start", false);
      show("mig-resume", true);
      show("mig-rollback", true);
      button("mig-resume").disabled = false;
      button("mig-rollback").disabled = false;
      return;
    }
    if (r.ok) {
      const how = r.same_volume
        ? dlText("（同卷：rename 瞬时完成）")
        : dlText("（跨卷：复制 → 校验 → 切换，全程可断点续传）");
      lines.push(
        line(
          "ok",
          dlText("✓ 可以迁移：") +
            fmt(r.src_bytes) +
            " · " +
            groupDigits(r.src_files) +
            dlText(" 个文件 ") +
            how,
        ),
      );
    } else {
      lines.push(card(dlText("💡 无法自动迁移？"), dlText(style.words.migrateRefusedAdvice)));
    }
    area.replaceChildren(...lines);
    setStart(r.ok ? "开始迁移" : "不可迁移", r.ok);
  }

  /** @param {string} stage */
  function showRunStarted(stage) {
    show("mig-prog", true);
    el("mig-stage").textContent = dlText(stage);
    el("mig-stage").className = "mig-stage";
    el("mig-bar").style.width = "0%";
    el("mig-bar").classList.remove("ok");
    el("mig-cur").textContent = "";
    migRunning = true;
    syncTargetControls();
  }

  /**
   * Runs a migration or an undo of the source to the run's target.
   * @param {RunCommand} cmd
   */
  function run(cmd) {
    if (migRunning || migChecking) return;
    if (!runRoot) runRoot = selectedRoot();
    if (!runRoot) return;
    lastCommand = cmd;
    migUndoing = cmd === "migrate_undo";
    switched = false;
    for (const id of ["mig-start", "mig-locked", "mig-rescan", "mig-resume", "mig-rollback"]) show(id, false);
    show("mig-undo", migUndoing);
    button("mig-undo").disabled = true;
    show("mig-stop", true);
    showRunStarted(migUndoing ? "撤销中…" : "准备中…");
    if (migUndoing) feed.migrateUndo(migSrc, runRoot);
    else feed.migrateStart(migSrc, runRoot);
  }

  function startMigration() {
    const b = button("mig-start");
    if (migRunning || migChecking || b.disabled || b.hidden) return;
    run(startCommand);
  }

  function undoMigration() {
    if (migRunning || !runRoot) return;
    run("migrate_undo");
  }

  /** @param {"resume" | "rollback"} way */
  function goOn(way) {
    if (!unfinished) return;
    run(twoWays(unfinished.op)[way]);
  }

  /** @param {MigrateUpdate} u */
  function onMigrateEvent(u) {
    if (!u || typeof u !== "object") return;
    const record = {
      ...u,
      locked: Array.isArray(u.locked) ? u.locked : [],
      message: typeof u.message === "string" ? u.message : "",
      current: typeof u.current === "string" ? u.current : "",
    };
    const view = progressView(
      record,
      { undoing: migUndoing, canUndo: migSrc !== "" && runRoot !== "" },
      dlNativeText,
    );
    if (!view) return;
    if (record.stage === "switch") switched = true;
    if (!migUndoing && (record.stage === "copy" || record.stage === "locked")) copied = true;
    migRunning = view.running;
    if (!migRunning) deps.recount({ src: migSrc, destRoot: runRoot, stage: record.stage, switched, copied });
    if (!isOpen()) {
      // Closed while running: the stop's last record still tells the page what changed.
      if (!migRunning && feed.migrateHandler === onMigrateEvent) feed.migrateHandler = null;
      return;
    }
    showProgress(view);
    showLocked(view);
    show("mig-stop", view.stop);
    showButtonsAfter(view);
    syncTargetControls();
  }

  /** @param {ProgressView} view */
  function showProgress(view) {
    show("mig-prog", true);
    const stage = el("mig-stage");
    stage.textContent = view.stageText;
    stage.className = "mig-stage" + (view.tone ? " " + view.tone : "");
    el("mig-bar").style.width = (view.bar * 100).toFixed(1) + "%";
    el("mig-bar").classList.toggle("ok", view.success);
    el("mig-cur").textContent = view.current;
    el("mig-cur").title = view.current;
  }

  /** @param {ProgressView} view */
  function showLocked(view) {
    const area = el("mig-locked");
    if (!view.lockedText && !view.locked.length) {
      area.hidden = true;
      return;
    }
    const parts = [];
    if (view.lockedText) parts.push(line("err", view.lockedText));
    if (view.locked.length) {
      for (const c of migrationGuidance(view.locked, style.words)) {
        const title =
          c === GENERAL_CARD ? "💡 " + dlText(c.title) : "💡 " + dlText(c.title) + dlText(" —— 请到软件里改");
        parts.push(card(title, dlText(c.advice)));
      }
      const list = make("div", "mig-paths mono");
      list.append(...view.locked.map((p) => make("div", "", p)));
      if (view.lockedTotal > view.locked.length) {
        list.append(make("div", "muted", dlText("…共 ") + groupDigits(view.lockedTotal) + dlText(" 个")));
      }
      parts.push(list);
    }
    area.replaceChildren(...parts);
    area.hidden = false;
  }

  /** @param {ProgressView} view */
  function showButtonsAfter(view) {
    show("mig-rescan", view.rescan);
    if (view.running) {
      show("mig-start", false);
      show("mig-undo", migUndoing);
      button("mig-undo").disabled = true;
      return;
    }
    // A retry runs what ended: an undo's retry is an undo, a start would move the other way.
    startCommand = lastCommand;
    if (view.start === "hidden") {
      show("mig-start", false);
    } else {
      show("mig-start", true);
      setStart(view.start === "retry" ? "重试" : "不可迁移", view.start === "retry");
    }
    show("mig-undo", view.undo);
    button("mig-undo").disabled = !view.undo;
  }

  function closeMigrate() {
    if (!isOpen()) return;
    mask().hidden = true;
    checks++;
    migChecking = false;
    // A running migration is stopped; its handler stays until the last record arrives.
    if (migRunning) feed.migrateStop();
    else if (feed.migrateHandler === onMigrateEvent) feed.migrateHandler = null;
  }

  function pickFolder() {
    if (migChecking || migRunning || runRoot || givenRoot) return;
    if (hostInfo?.kind === "desktop") {
      feed.folderDialog(dlText("选择迁移目标文件夹"), (folder) => {
        if (folder && isOpen()) useFolder(folder);
      });
      return;
    }
    const row = el("mig-folder-row");
    row.hidden = !row.hidden;
    if (!row.hidden) {
      folderField().value = migDestDir || selectedRoot();
      folderField().focus();
      folderField().select();
    }
  }

  /** @param {string} text */
  function useFolder(text) {
    let folder = text.trim();
    while (folder.length > 1 && folder.endsWith(style.separator)) folder = folder.slice(0, -1);
    if (!folder || migChecking || migRunning || runRoot || givenRoot) return;
    migDestDir = folder;
    show("mig-folder-row", false);
    runMigrateCheck();
  }

  function wire() {
    volumeSelect().addEventListener("change", () => {
      if (migChecking || givenRoot) return;
      migDestDir = "";
      runMigrateCheck();
    });
    button("mig-pick").addEventListener("click", pickFolder);
    button("mig-folder-ok").addEventListener("click", () => useFolder(folderField().value));
    folderField().addEventListener("keydown", (ev) => {
      if (ev.key === "Enter" && !ev.isComposing) {
        ev.preventDefault();
        useFolder(folderField().value);
      } else if (ev.key === "Escape") {
        ev.stopPropagation();
        show("mig-folder-row", false);
      }
    });
    button("mig-start").addEventListener("click", startMigration);
    button("mig-stop").addEventListener("click", () => feed.migrateStop());
    button("mig-undo").addEventListener("click", undoMigration);
    button("mig-resume").addEventListener("click", () => goOn("resume"));
    button("mig-rollback").addEventListener("click", () => goOn("rollback"));
    button("mig-rescan").addEventListener("click", () => {
      closeMigrate();
      deps.rescan();
    });
    button("mig-close").addEventListener("click", closeMigrate);
    button("mig-x").addEventListener("click", closeMigrate);
    mask().addEventListener("click", (ev) => {
      if (ev.target === ev.currentTarget && !migRunning) closeMigrate();
    });
    mask().addEventListener("keydown", (ev) => {
      if (ev.key === "Escape" && !migRunning) closeMigrate();
    });
  }

  return { openMigrate, closeMigrate, wire, isRunning: () => migRunning };
}
