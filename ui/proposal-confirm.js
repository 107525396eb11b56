// The proposal panel's question before it acts: a dialog in the page over the panel, with
// the lines to read, the paths concerned and two buttons. Nothing happens until the user
// answers; Escape, Cancel and a click beside it all say no.

import { dlText } from "./i18n.js";
import { el, make } from "./state.js";

/**
 * @typedef {object} Question
 * @property {{ text: string, cls?: string }[]} lines
 * @property {string[]} [paths] named one to a line
 * @property {string} [more] the line for the paths not named
 * @property {string} [hint]
 * @property {string} [title]
 */

/** @type {((yes: boolean) => void) | null} */
let answer = null;
let wired = false;

/** @param {boolean} yes */
function settle(yes) {
  const done = answer;
  answer = null;
  el("prop-ask-mask").hidden = true;
  done?.(yes);
}

function wire() {
  if (wired) return;
  wired = true;
  el("prop-ask-ok").addEventListener("click", () => settle(true));
  el("prop-ask-cancel").addEventListener("click", () => settle(false));
  el("prop-ask-mask").addEventListener("click", (ev) => {
    if (ev.target === ev.currentTarget) settle(false);
  });
  el("prop-ask-mask").addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape") return;
    ev.stopPropagation();
    settle(false);
  });
}

/** Whether a question is waiting for its answer. */
export function asking() {
  return answer !== null;
}

/**
 * Asks in the page; resolves true only when the user confirms. A question still open is
 * answered no first.
 * @param {Question} q
 * @returns {Promise<boolean>}
 */
export function askInPage(q) {
  wire();
  if (answer) settle(false);
  el("prop-ask-title").textContent = q.title ?? dlText("请确认");
  el("prop-ask-lines").replaceChildren(...q.lines.map((l) => make("div", l.cls ?? "", l.text)));
  el("prop-ask-paths").replaceChildren(...(q.paths ?? []).map((p) => make("li", "", p)));
  el("prop-ask-more").textContent = q.more ?? "";
  el("prop-ask-hint").textContent = q.hint ?? "";
  el("prop-ask-mask").hidden = false;
  // Focus on Cancel: Enter pressed out of habit takes nothing away.
  el("prop-ask-cancel").focus();
  return new Promise((resolve) => (answer = resolve));
}
