// The about dialog's feedback form: type, text, contact and, in a host, the diagnostic log
// for the user to check and edit before it is sent. Whatever goes wrong, the user keeps what
// they wrote: it is put on the clipboard, or shown for copying by hand.

import { hostInfo } from "./bridge.js";
import { copyPath } from "./clipboard.js";
import { firstChars, reportText } from "./diag-report.js";
import { diagLog, feed } from "./feed.js";
import {
  PREVIEW_MAX,
  PREVIEW_TAIL_LIMIT,
  feedbackCopyText,
  feedbackDocument,
  feedbackOutcome,
} from "./feedback.js";
import { dlText } from "./i18n.js";
import { el, errText } from "./state.js";

/** @typedef {import("./bridge.js").Deployment} Deployment */
/** @typedef {"" | "ok" | "warn" | "err"} MessageTone */

/** @param {string} id */
const field = (id) => /** @type {HTMLInputElement} */ (el(id));
/** @param {string} id */
const area = (id) => /** @type {HTMLTextAreaElement} */ (el(id));

/**
 * @param {{ deployment: Deployment, back: () => void }} deps
 */
export function createFeedbackForm(deps) {
  let previewLoaded = false;
  let sending = false;
  /** Counts loads of the preview, so that a late report after an untick is dropped. */
  let loads = 0;

  const diagBox = () => field("fb-diag");

  /**
   * @param {string} text
   * @param {MessageTone} tone
   */
  function showMessage(text, tone) {
    const m = el("fb-msg");
    m.textContent = text;
    m.className = "fb-msg" + (tone ? " " + tone : "");
  }

  function renderPrivacy() {
    const site = deps.deployment.feedbackSite || dlText("本项目的反馈服务");
    el("fb-privacy").textContent = dlText("提交后，表单内容和应用版本将存到") + site;
  }

  /** Shows the form in place of the overview. */
  function show() {
    el("about-overview").hidden = true;
    el("about-form").hidden = false;
    el("fb-diag-row").hidden = !hostInfo;
    renderPrivacy();
    area("fb-text").focus();
  }

  function hideCopy() {
    area("fb-copy").hidden = true;
    area("fb-copy").value = "";
  }

  function reset() {
    /** @type {HTMLSelectElement} */ (el("fb-type")).selectedIndex = 0;
    area("fb-text").value = "";
    field("fb-contact").value = "";
    diagBox().checked = false;
    area("fb-preview").value = "";
    el("fb-preview-row").hidden = true;
    previewLoaded = false;
    loads++;
    hideCopy();
  }

  async function onDiagToggle() {
    const preview = area("fb-preview");
    if (!diagBox().checked) {
      el("fb-preview-row").hidden = true;
      return;
    }
    el("fb-preview-row").hidden = false;
    // Loaded once: what the user has edited there stays.
    if (previewLoaded) return;
    const load = ++loads;
    preview.value = "";
    preview.placeholder = dlText("正在读取日志…");
    const report = await feed.diagReportNow();
    if (load !== loads) return;
    preview.placeholder = "";
    if (!report) {
      diagBox().checked = false;
      el("fb-preview-row").hidden = true;
      showMessage(dlText("无法读取诊断日志。你仍可提交文字反馈。"), "warn");
      return;
    }
    preview.value = firstChars(reportText(report, { tailLimit: PREVIEW_TAIL_LIMIT }), PREVIEW_MAX);
    previewLoaded = true;
  }

  /** @param {SubmitEvent} ev */
  async function submit(ev) {
    ev.preventDefault();
    if (sending) return;
    const doc = feedbackDocument({
      type: /** @type {HTMLSelectElement} */ (el("fb-type")).value,
      text: area("fb-text").value,
      contact: field("fb-contact").value,
      version: hostInfo?.version ?? "",
      includeDiagnostics: diagBox().checked && previewLoaded,
      diagnostics: area("fb-preview").value,
    });
    if (!doc) {
      showMessage(dlText("请填写反馈内容。"), "err");
      area("fb-text").focus();
      return;
    }
    sending = true;
    /** @type {HTMLButtonElement} */ (el("fb-submit")).disabled = true;
    hideCopy();
    showMessage(dlText("正在提交…"), "");
    /** @type {ReturnType<typeof feedbackOutcome>} */
    let outcome;
    let failure = "";
    try {
      outcome = feedbackOutcome(await feed.feedbackSubmit(doc));
    } catch (e) {
      failure = errText(e);
      outcome = { ok: false, tooMany: false };
    } finally {
      sending = false;
      /** @type {HTMLButtonElement} */ (el("fb-submit")).disabled = false;
    }
    if (outcome.ok) {
      reset();
      showMessage(dlText("反馈已提交。编号 ") + outcome.id, "ok");
      return;
    }
    diagLog("warn", "反馈提交失败: " + firstChars(failure || (outcome.tooMany ? "429" : "无确认"), 300));
    const copy = feedbackCopyText(doc);
    const copied = await copyPath(copy);
    const why = outcome.tooMany ? dlText("提交太频繁，请稍后再试。") : dlText("未收到提交确认。");
    showMessage(why + " " + (copied ? dlText("已复制反馈内容。") : dlText("可手动复制下方内容。")), "err");
    if (!copied) {
      area("fb-copy").value = copy;
      area("fb-copy").hidden = false;
    }
  }

  function wire() {
    el("fb-back").addEventListener("click", () => deps.back());
    diagBox().addEventListener("change", () => void onDiagToggle());
    // The request for text goes once the user writes some.
    area("fb-text").addEventListener("input", () => {
      if (el("fb-msg").textContent === dlText("请填写反馈内容。")) showMessage("", "");
    });
    el("about-form").addEventListener("submit", (ev) => void submit(/** @type {SubmitEvent} */ (ev)));
  }

  return { show, wire, renderPrivacy };
}
