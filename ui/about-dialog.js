// The about dialog: version and how the last session ended, the diagnostic report to copy or
// to send as a public issue, the product's web pages, the feedback form, and a shortcut to
// the update check. A page this build has no address for is not offered.

import { hostInfo } from "./bridge.js";
import { copyPath } from "./clipboard.js";
import { deploymentOf, issueUrl } from "./deployment.js";
import { issueBody, plainVersion, reportText, sessionLine } from "./diag-report.js";
import { createFeedbackForm } from "./feedback-form.js";
import { feed, setStatus } from "./feed.js";
import { LANGUAGE_CHANGE, dlText } from "./i18n.js";
import { el, style } from "./state.js";

/** @typedef {import("./feed.js").DiagReport} DiagReport */

/**
 * @typedef {object} AboutDialogDeps
 * @property {() => HTMLButtonElement | null} updateButton the app bar's update button, if any
 */

/** @param {string} id */
const button = (id) => /** @type {HTMLButtonElement} */ (el(id));

/**
 * Opens a web page: in the system browser from the desktop host, in a new tab otherwise.
 * @param {string} url
 */
function openWeb(url) {
  window.open(url, "_blank", "noopener");
}

/** @param {AboutDialogDeps} deps */
export function createAboutDialog(deps) {
  const deployment = deploymentOf(hostInfo);
  const form = createFeedbackForm({ deployment, back: showOverview });
  /** The report behind the session line, asked for once per page life. @type {Promise<DiagReport | null> | null} */
  let sessionReport = null;

  const mask = () => el("about-mask");
  const isOpen = () => !mask().hidden;

  /** The web rows and the addresses they open. */
  const links = /** @type {const} */ ([
    ["about-home", "homepage"],
    ["about-repo", "repository"],
    ["about-issues", "issues"],
    ["about-releases", "releases"],
  ]);

  function renderHead() {
    const version = plainVersion(hostInfo?.version ?? "");
    el("about-version").textContent = "v" + (version || "—");
    el("about-tagline").textContent = dlText(style.words.aboutTagline);
  }

  function renderRows() {
    button("about-feedback").hidden = !hostInfo || !deployment.feedback;
    button("about-issue").hidden = !deployment.issues;
    for (const [id, member] of links) {
      const address = deployment[member];
      button(id).hidden = !address;
      button(id).title = address;
    }
    button("about-update").hidden = !deps.updateButton();
  }

  /** @param {DiagReport | null} report */
  function showSession(report) {
    const line = el("about-session");
    if (!report) {
      line.hidden = true;
      return;
    }
    const s = sessionLine(report);
    line.textContent = s.text;
    line.classList.toggle("warn", s.abnormal);
    line.hidden = false;
  }

  function loadSession() {
    if (!hostInfo) return;
    sessionReport ??= feed.diagReportNow();
    void sessionReport.then((report) => {
      if (isOpen()) showSession(report);
    });
  }

  function showOverview() {
    el("about-form").hidden = true;
    el("about-overview").hidden = false;
  }

  function openAbout() {
    showOverview();
    renderHead();
    renderRows();
    mask().hidden = false;
    loadSession();
    button("about-x").focus();
  }

  function closeAbout() {
    mask().hidden = true;
  }

  function unavailable() {
    setStatus(dlText("诊断日志不可用（浏览器模式或读取失败）"), "err");
  }

  async function copyReport() {
    const report = await feed.diagReportNow();
    if (!report) {
      unavailable();
      return;
    }
    const ok = await copyPath(reportText(report, { note: true }));
    if (ok) setStatus(dlText("已复制诊断报告"), "done");
    else setStatus(dlText("复制诊断报告失败"), "err");
  }

  async function openIssue() {
    if (!deployment.issues) return;
    const report = await feed.diagReportNow();
    if (!report) {
      unavailable();
      return;
    }
    const body = issueBody(reportText(report, { note: true }));
    openWeb(issueUrl(deployment.issues, dlText("Vastmere 问题反馈（附诊断日志）"), body));
  }

  function checkUpdates() {
    const b = deps.updateButton();
    closeAbout();
    b?.click();
  }

  function onLanguageChange() {
    if (!isOpen()) return;
    renderHead();
    form.renderPrivacy();
    if (sessionReport) void sessionReport.then(showSession);
  }

  function wire() {
    button("about-x").addEventListener("click", closeAbout);
    mask().addEventListener("click", (ev) => {
      if (ev.target === ev.currentTarget) closeAbout();
    });
    // Before any other handler: the dialog lies over everything they would act on.
    window.addEventListener(
      "keydown",
      (ev) => {
        if (ev.key !== "Escape" || !isOpen()) return;
        ev.preventDefault();
        ev.stopImmediatePropagation();
        closeAbout();
      },
      { capture: true },
    );
    button("about-feedback").addEventListener("click", () => form.show());
    button("about-copy-diag").addEventListener("click", () => void copyReport());
    button("about-issue").addEventListener("click", () => void openIssue());
    for (const [id, member] of links) {
      button(id).addEventListener("click", () => {
        if (deployment[member]) openWeb(deployment[member]);
      });
    }
    button("about-update").addEventListener("click", checkUpdates);
    form.wire();
    window.addEventListener(LANGUAGE_CHANGE, onLanguageChange);
  }

  return { openAbout, closeAbout, isOpen, wire };
}
