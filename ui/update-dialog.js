// The app bar's update button, the automatic checks, and the dialog that offers a newer
// version: its notes, the download with progress, the installation and the restart without
// taking the focus. An installation managed by a package manager is only pointed there.

import { RECONNECTED, hostInfo, listen } from "./bridge.js";
import { deploymentOf } from "./deployment.js";
import { firstChars } from "./diag-report.js";
import { diagLog, feed, restoreStatus, setStatus, statusWrites } from "./feed.js";
import { LANGUAGE_CHANGE, dlText } from "./i18n.js";
import { el, errText, make, state } from "./state.js";
import { createStatusFlash } from "./status-flash.js";
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, createUpdateCheck, releaseNotes } from "./update-check.js";
import { PROGRESS_START, stepProgress } from "./update-progress.js";

/** @typedef {import("./update-check.js").UpdateInfo} UpdateInfo */

/** The app bar's button; it exists only in a host. */
export const UPDATE_BUTTON_ID = "update-btn";

/** @param {string} id */
const button = (id) => /** @type {HTMLButtonElement} */ (el(id));

/** The installation's stages, looked up when shown so that they follow the language. */
const STAGES = {
  download: () => dlText("下载中…"),
  install: () => dlText("安装中…（完成后自动重启）"),
  restart: () => dlText("更新完成，正在重启…"),
};
/** @typedef {keyof typeof STAGES} Stage */

export function createUpdateDialog() {
  const deployment = deploymentOf(hostInfo);
  let installing = false;
  let checkingShown = false;
  /** @type {UpdateInfo | null} */
  let offered = null;
  /** @type {Stage | null} */
  let stage = null;
  let progress = PROGRESS_START;

  const flash = createStatusFlash({
    set: setStatus,
    restore: restoreStatus,
    shown: () => ({ msg: state.lastStatusMsg, cls: state.lastStatusCls }),
    writes: statusWrites,
    scanning: () => state.scanning,
  });

  const checker = createUpdateCheck({
    inHost: Boolean(hostInfo),
    configured: deployment.updates,
    ask: (timeoutMs) => feed.updateCheck(timeoutMs),
    installing: () => installing,
    flash,
    showChecking,
    log: diagLog,
    offer: openUpdate,
  });

  const mask = () => el("upd-mask");
  const isOpen = () => !mask().hidden;
  const barButton = () => /** @type {HTMLButtonElement | null} */ (document.getElementById(UPDATE_BUTTON_ID));

  /** @param {boolean} checking */
  function showChecking(checking) {
    checkingShown = checking;
    const b = barButton();
    if (!b) return;
    b.textContent = checking ? dlText("检查中…") : dlText("⟳ 检查更新");
    b.disabled = checking;
  }

  function createButton() {
    if (!hostInfo || barButton()) return;
    const b = make("button", "", dlText("⟳ 检查更新"));
    b.id = UPDATE_BUTTON_ID;
    b.type = "button";
    b.title = dlText("检查 Vastmere 新版本");
    b.addEventListener("click", () => void checker.checkForUpdate(true));
    el("status").before(b);
  }

  /** @param {Stage} next */
  function setStage(next) {
    stage = next;
    el("upd-stage").textContent = STAGES[next]();
  }

  function showBar() {
    el("upd-bar").style.width = progress.percent + "%";
  }

  /**
   * The foot: the offer's two buttons, or the close button alone.
   * @param {"offer" | "none" | "close"} which
   */
  function showFoot(which) {
    button("upd-now").hidden = which !== "offer";
    button("upd-later").hidden = which !== "offer";
    button("upd-close").hidden = which !== "close";
  }

  /** @param {string} text */
  function showError(text) {
    el("upd-err").textContent = text;
    el("upd-err").hidden = false;
  }

  /** @param {UpdateInfo} info */
  function renderOffer(info) {
    el("upd-title").textContent = dlText("发现新版本 v") + info.version;
    el("upd-notes").textContent = releaseNotes(info);
  }

  /** @param {UpdateInfo} info */
  function openUpdate(info) {
    if (installing) return;
    offered = info;
    renderOffer(info);
    el("upd-managed").hidden = !info.managed;
    el("upd-prog").hidden = true;
    el("upd-err").hidden = true;
    button("upd-x").disabled = false;
    showFoot(info.managed ? "close" : "offer");
    mask().hidden = false;
    button(info.managed ? "upd-close" : "upd-now").focus();
  }

  function closeUpdate() {
    if (installing || !isOpen()) return;
    mask().hidden = true;
  }

  async function install() {
    if (installing || !offered || offered.managed) return;
    installing = true;
    showFoot("none");
    button("upd-x").disabled = true;
    el("upd-err").hidden = true;
    progress = PROGRESS_START;
    showBar();
    setStage("download");
    el("upd-prog").hidden = false;
    try {
      await feed.updateInstall((message) => {
        progress = stepProgress(progress, message);
        if (progress.finished && stage === "download") setStage("install");
        showBar();
      });
    } catch (e) {
      const text = errText(e);
      installing = false;
      button("upd-x").disabled = false;
      el("upd-prog").hidden = true;
      showFoot("offer");
      showError(dlText("更新失败：") + firstChars(text, 120));
      diagLog("error", "更新安装失败: " + firstChars(text, 300));
      return;
    }
    progress = stepProgress(progress, { event: "Finished" });
    showBar();
    setStage("restart");
    diagLog("info", "更新下载完成，重启安装");
    feed.relaunch().catch((e) => {
      // The new version is in place; only the restart failed, so the user restarts it.
      installing = false;
      button("upd-x").disabled = false;
      showFoot("close");
      showError(dlText("重启失败，请手动重新打开 Vastmere：") + firstChars(errText(e), 120));
      diagLog("error", "更新后重启失败: " + firstChars(errText(e), 300));
    });
  }

  function onLanguageChange() {
    if (!checkingShown) showChecking(false);
    const b = barButton();
    if (b) b.title = dlText("检查 Vastmere 新版本");
    if (offered) renderOffer(offered);
    if (stage) setStage(stage);
  }

  function wire() {
    createButton();
    button("upd-now").addEventListener("click", () => void install());
    button("upd-later").addEventListener("click", closeUpdate);
    button("upd-close").addEventListener("click", closeUpdate);
    button("upd-x").addEventListener("click", closeUpdate);
    mask().addEventListener("click", (ev) => {
      if (ev.target === ev.currentTarget) closeUpdate();
    });
    mask().addEventListener("keydown", (ev) => {
      if (ev.key === "Escape") closeUpdate();
    });
    window.addEventListener(LANGUAGE_CHANGE, onLanguageChange);
    // In a browser the page outlives the restart: once the new version answers, its own
    // page takes the place of this one, which would otherwise stay at "restarting".
    listen(RECONNECTED, () => {
      if (installing && stage === "restart") location.reload();
    });
  }

  /** Checks quietly a little after start-up and then every four hours; never installs. */
  function startAutomaticChecks() {
    if (!hostInfo || !deployment.updates) return;
    setTimeout(() => {
      void checker.checkForUpdate(false);
      setInterval(() => void checker.checkForUpdate(false), CHECK_INTERVAL_MS);
    }, FIRST_CHECK_DELAY_MS);
  }

  return {
    wire,
    startAutomaticChecks,
    /** @param {boolean} manual */
    checkForUpdate: (manual) => checker.checkForUpdate(manual),
    isInstalling: () => installing,
  };
}
