// The AI dialog: builds the instruction the user copies into an outside assistant, shows the
// channel's endpoint and token, rotates the token and switches the channel off. The scan mode
// hands the assistant the channel; the skill mode asks it to handle one directory itself.

import {
  analysisRoots,
  channelAccessText,
  channelReady,
  isSystemPath,
  scanInstruction,
  skillCard,
  skillInstruction,
} from "./ai-instructions.js";
import { hostInfo } from "./bridge.js";
import { copyPath } from "./clipboard.js";
import { feed } from "./feed.js";
import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { el, make, nodeOf, state, style } from "./state.js";

/** @typedef {import("./ai-instructions.js").ChannelInfo} ChannelInfo */
/** @typedef {import("./ai-instructions.js").DataChoice} DataChoice */
/** @typedef {"scan" | "skill"} AiMode */
/** @typedef {"" | "ok" | "off" | "err" | "done"} ChannelTone */

/**
 * @typedef {object} AiDialogDeps
 * @property {(path: string) => void} openMigrate opens the migration dialog for a directory
 */

/** @param {string} id */
const button = (id) => /** @type {HTMLButtonElement} */ (el(id));
const enabledBox = () => /** @type {HTMLInputElement} */ (el("ai-ch-enabled"));

/** @param {AiDialogDeps} deps */
export function createAiDialog(deps) {
  /** @type {AiMode} */
  let aiMode = "scan";
  /** @type {string | null} */
  let aiPath = null;
  /** @type {string[] | null} */
  let aiScope = null;
  /** @type {DataChoice} */
  let aiDataChoice = "fresh";
  /** @type {ChannelInfo | null} */
  let aiChInfo = null;
  /** The instruction the copy button copies. */
  let instruction = "";
  /** Counts questions to the channel, so that a late answer for an earlier one is dropped. */
  let asks = 0;

  const mask = () => el("ai-mask");
  const isOpen = () => !mask().hidden;

  /**
   * @param {string} text
   * @param {ChannelTone} tone
   */
  function setChannelStatus(text, tone) {
    const s = el("ai-ch-status");
    s.textContent = dlText(text);
    s.className = "ai-ch-status" + (tone ? " " + tone : "");
  }

  /** @param {boolean} enabled */
  function showEnabled(enabled) {
    setChannelStatus(enabled ? "🔌 已就绪 · 读取已有结果" : "🔌 已停用", enabled ? "ok" : "off");
  }

  /** @param {ChannelInfo | null} info */
  function showChannel(info) {
    el("ai-ch-url").textContent = info ? "http://127.0.0.1:" + info.port : "—";
    el("ai-ch-token").textContent = info ? info.token : "—";
    button("ai-ch-copy").disabled = !info;
    button("ai-ch-rotate").disabled = !info;
    enabledBox().disabled = !info;
    enabledBox().checked = info ? info.enabled : false;
  }

  /**
   * Asks the channel for its endpoint, token and state and shows them.
   * @returns {Promise<void>} settles once the answer is shown
   */
  function refreshAiChannel() {
    const ask = ++asks;
    if (!hostInfo) {
      aiChInfo = null;
      showChannel(null);
      setChannelStatus("🔌 浏览器模式不可用", "off");
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      feed.aiChannelInfo((info) => {
        if (ask !== asks) {
          resolve();
          return;
        }
        const port = typeof info?.port === "number" ? info.port : 0;
        if (!info || port <= 0) {
          aiChInfo = null;
          showChannel(null);
          setChannelStatus("🔌 通道未启动", "err");
        } else {
          aiChInfo = {
            port,
            token: typeof info.token === "string" ? info.token : "",
            enabled: info.enabled === true,
          };
          showChannel(aiChInfo);
          showEnabled(aiChInfo.enabled);
        }
        if (isOpen() && aiMode === "scan") renderAiPanel();
        resolve();
      });
    });
  }

  function roots() {
    return analysisRoots({ scope: aiScope, path: aiPath, curPath: state.curPath, roots: state.ROOTS });
  }

  /** @param {string} path */
  function sizeText(path) {
    const node = nodeOf(path);
    return node && node.s > 0 ? fmt(node.s) : "";
  }

  /** @param {string} root */
  function volumeOf(root) {
    return state.drivesCache.find((v) => style.key(v.mount) === style.key(root));
  }

  function renderObject() {
    const obj = el("ai-obj");
    if (aiPath) {
      const size = sizeText(aiPath);
      const line = make("span", "ai-obj-path mono", aiPath + (size ? " · " + size : ""));
      line.title = aiPath;
      obj.replaceChildren(line);
      return;
    }
    const list = roots();
    /** @type {HTMLElement[]} */
    const parts = [make("span", "ai-obj-key", dlText("分析范围："))];
    for (const root of list) {
      const v = volumeOf(root);
      const chip = make("span", "ai-chip mono", v ? (v.mount + " " + v.label).trim() : root);
      chip.title = root;
      if (list.length > 1) {
        const x = make("button", "ai-chip-x", "×");
        x.type = "button";
        x.title = dlText("移出分析范围");
        x.addEventListener("click", () => {
          const rest = roots().filter((r) => r !== root);
          if (rest.length) aiScope = rest;
          renderAiPanel();
        });
        chip.append(x);
      }
      parts.push(chip);
    }
    const keys = new Set(list.map((r) => style.key(r)));
    const missing = state.drivesCache.filter((v) => !keys.has(style.key(v.mount)));
    if (missing.length && list.every((r) => volumeOf(r))) {
      const add = make("select", "ai-add");
      add.title = dlText("添加分析范围");
      add.append(
        new Option(dlText("＋ 添加盘…"), ""),
        ...missing.map((v) => new Option((v.mount + " " + v.label).trim(), v.mount)),
      );
      add.addEventListener("change", () => {
        if (!add.value) return;
        aiScope = [...roots(), add.value];
        renderAiPanel();
      });
      parts.push(add);
    }
    obj.replaceChildren(...parts);
  }

  /**
   * @param {string} title
   * @param {string} text
   * @param {string} kind
   */
  function card(title, text, kind) {
    const c = make("div", "ai-card " + kind);
    c.append(make("div", "ai-card-title", title), make("div", "ai-card-text", text));
    return c;
  }

  function renderScan() {
    el("ai-area").replaceChildren();
    el("ai-area").hidden = true;
    el("ai-inst-label").textContent = dlText(
      aiDataChoice === "fresh"
        ? "将指令发给 AI 后，Vastmere 会扫描所选范围。可在主界面停止。"
        : "AI 会读取已有记录，并说明数据时间。",
    );
    button("ai-data-fresh").setAttribute("aria-pressed", String(aiDataChoice === "fresh"));
    button("ai-data-reuse").setAttribute("aria-pressed", String(aiDataChoice === "reuse"));
    const list = roots();
    instruction = scanInstruction({
      style,
      inHost: Boolean(hostInfo),
      channel: aiChInfo,
      roots: list,
      data: aiDataChoice,
      full: list.some((r) => nodeOf(r)?.summarized === true),
      focus: aiPath,
      focusSize: aiPath ? sizeText(aiPath) : "",
    });
    el("ai-inst").hidden = false;
    // A placeholder is no instruction: nothing to copy until the channel answers.
    button("ai-copy").disabled = !channelReady(Boolean(hostInfo), aiChInfo);
  }

  function renderSkill() {
    const c = skillCard(aiPath, style);
    el("ai-area").replaceChildren(card(c.title, c.text, c.kind));
    el("ai-area").hidden = false;
    el("ai-inst-label").textContent = dlText("复制指令发给已装 corvane skill 的 AI 助手：");
    instruction = aiPath ? skillInstruction(aiPath, style) : "";
    el("ai-inst").hidden = !aiPath || isSystemPath(aiPath, style);
    button("ai-copy").disabled = false;
  }

  function renderAiPanel() {
    renderObject();
    if (aiMode === "scan") renderScan();
    else renderSkill();
    el("ai-inst-text").textContent = instruction;
  }

  /** @param {AiMode} mode */
  function setAiMode(mode) {
    aiMode = mode;
    const scan = mode === "scan";
    button("ai-mode-scan").setAttribute("aria-pressed", String(scan));
    button("ai-mode-skill").setAttribute("aria-pressed", String(!scan));
    el("ai-channel").hidden = !scan;
    el("ai-data").hidden = !scan;
    button("ai-migrate").hidden = scan || !aiPath;
    if (scan) void refreshAiChannel();
    renderAiPanel();
  }

  /**
   * Opens the dialog for a directory, or without one for the current location.
   * @param {string | null} [path]
   * @param {AiMode} [mode]
   */
  function openAiAssist(path = null, mode = "scan") {
    // The migration dialog's handler slot is left alone: a migration stopped by closing its
    // dialog still needs its last record.
    aiPath = path || null;
    aiScope = null;
    aiDataChoice = "fresh";
    button("ai-migrate").textContent = dlText(style.words.aiDirectMigrate);
    mask().hidden = false;
    setAiMode(mode);
    button("ai-x").focus();
  }

  function closeAiAssist() {
    if (!isOpen()) return;
    mask().hidden = true;
  }

  function onEnabledChange() {
    const on = enabledBox().checked;
    feed.aiChannelSetEnabled(on);
    if (aiChInfo) aiChInfo = { ...aiChInfo, enabled: on };
    showEnabled(on);
    renderAiPanel();
  }

  function rotateToken() {
    if (!aiChInfo) return;
    const question =
      dlText("确定换新令牌？") + "\n" + dlText("旧令牌立即失效，之前发给 AI 助手的接入信息需要重新复制。");
    if (!window.confirm(question)) return;
    feed.aiChannelRotateToken(() => {
      void refreshAiChannel().then(() => {
        if (aiChInfo)
          setChannelStatus("已生成新令牌（已自动写盘，重启后不变）——请重新复制通道接入信息", "done");
      });
    });
  }

  function copyChannel() {
    if (!aiChInfo?.port) return;
    void copyPath(channelAccessText(aiChInfo.port, aiChInfo.token)).then((ok) => {
      if (ok) setChannelStatus("已复制通道接入信息", "done");
    });
  }

  /** @param {DataChoice} choice */
  function choose(choice) {
    aiDataChoice = choice;
    renderAiPanel();
  }

  function wire() {
    button("ai-mode-scan").addEventListener("click", () => setAiMode("scan"));
    button("ai-mode-skill").addEventListener("click", () => setAiMode("skill"));
    enabledBox().addEventListener("change", onEnabledChange);
    button("ai-ch-rotate").addEventListener("click", rotateToken);
    button("ai-ch-copy").addEventListener("click", copyChannel);
    button("ai-data-fresh").addEventListener("click", () => choose("fresh"));
    button("ai-data-reuse").addEventListener("click", () => choose("reuse"));
    button("ai-copy").addEventListener("click", () => {
      if (instruction) void copyPath(instruction, button("ai-copy"));
    });
    button("ai-migrate").addEventListener("click", () => {
      const path = aiPath;
      if (!path) return;
      closeAiAssist();
      deps.openMigrate(path);
    });
    button("ai-x").addEventListener("click", closeAiAssist);
    mask().addEventListener("click", (ev) => {
      if (ev.target === ev.currentTarget) closeAiAssist();
    });
    mask().addEventListener("keydown", (ev) => {
      if (ev.key === "Escape") closeAiAssist();
    });
  }

  return { openAiAssist, setAiMode, renderAiPanel, refreshAiChannel, closeAiAssist, wire };
}
