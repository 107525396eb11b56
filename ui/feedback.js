// In-app feedback without the form: the document sent to the feedback service, how its
// answer is read, and the text the user is given to copy when sending failed.

import { plainVersion } from "./diag-report.js";
import { dlText } from "./i18n.js";

/** @typedef {"bug" | "suggest" | "other"} FeedbackType */

/** The form's limits, in characters. */
export const TEXT_MAX = 2000;
export const CONTACT_MAX = 100;
export const PREVIEW_MAX = 8000;
/** Each log tail in the preview is held to this many characters. */
export const PREVIEW_TAIL_LIMIT = 3800;

/** @type {Readonly<Record<FeedbackType, string>>} */
export const TYPE_LABELS = Object.freeze({ bug: "问题", suggest: "建议", other: "其他" });

/**
 * @param {unknown} value
 * @returns {FeedbackType}
 */
export function feedbackType(value) {
  return value === "bug" || value === "suggest" || value === "other" ? value : "other";
}

/**
 * What the user filled in.
 * @typedef {object} FeedbackInput
 * @property {string} type
 * @property {string} text
 * @property {string} contact
 * @property {string} version
 * @property {boolean} includeDiagnostics
 * @property {string} diagnostics
 */

/**
 * @typedef {object} FeedbackDocument
 * @property {FeedbackType} type
 * @property {string} text
 * @property {string} contact
 * @property {string} version without a leading "v"
 * @property {string} [diagnostics]
 */

/**
 * The document posted to the feedback service, or null when there is no text to send.
 * Limits are applied again here: a field's own limit does not hold for text set by script.
 * @param {FeedbackInput} input
 * @returns {FeedbackDocument | null}
 */
export function feedbackDocument(input) {
  const text = Array.from(input.text.trim()).slice(0, TEXT_MAX).join("");
  if (text === "") return null;
  /** @type {FeedbackDocument} */
  const doc = {
    type: feedbackType(input.type),
    text,
    contact: Array.from(input.contact.trim()).slice(0, CONTACT_MAX).join(""),
    version: plainVersion(input.version),
  };
  const diagnostics = Array.from(input.diagnostics.trim()).slice(0, PREVIEW_MAX).join("");
  if (input.includeDiagnostics && diagnostics !== "") doc.diagnostics = diagnostics;
  return doc;
}

/**
 * What the service's answer means: accepted with an id, or not, and whether it asked to
 * wait. Anything but a success status with {ok: true, id} is no confirmation.
 * @param {unknown} reply the host's {status, body}
 * @returns {{ ok: true, id: string } | { ok: false, tooMany: boolean }}
 */
export function feedbackOutcome(reply) {
  const r = reply && typeof reply === "object" ? /** @type {Record<string, unknown>} */ (reply) : {};
  const status = typeof r.status === "number" ? r.status : 0;
  if (status >= 200 && status < 300 && typeof r.body === "string") {
    try {
      const body = JSON.parse(r.body);
      if (body && body.ok === true && typeof body.id === "string" && body.id.trim() !== "") {
        return { ok: true, id: body.id.trim() };
      }
    } catch {
      // Not JSON: no confirmation.
    }
  }
  return { ok: false, tooMany: status === 429 };
}

/**
 * The feedback as one text the user can paste elsewhere.
 * @param {FeedbackDocument} doc
 */
export function feedbackCopyText(doc) {
  const parts = ["Vastmere v" + doc.version + " · " + dlText(TYPE_LABELS[doc.type]), doc.text];
  if (doc.contact) parts.push(dlText("联系方式：") + doc.contact);
  if (doc.diagnostics) parts.push(doc.diagnostics);
  return parts.join("\n\n");
}
