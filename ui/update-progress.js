// The update download's progress bar as a reducer over the updater's messages: Started
// (with the download's length, when known), Progress (one chunk) and Finished. The bar
// never reaches 100 % before Finished, so a full bar always means the download is complete.

/**
 * @typedef {object} DownloadProgress
 * @property {number | null} total the download's length in bytes, when the updater knows it
 * @property {number} percent 0 to 100
 * @property {boolean} finished
 */

/** Points per chunk when the length is unknown. */
export const STEP_WITHOUT_LENGTH = 1.5;
/** The most the bar shows before Finished. */
export const CAP_BEFORE_FINISHED = 99;

/** @type {DownloadProgress} */
export const PROGRESS_START = Object.freeze({ total: null, percent: 0, finished: false });

/** @param {unknown} v */
const positive = (v) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

/**
 * The progress after one message of the updater; anything unknown leaves it as it is.
 * @param {DownloadProgress} p
 * @param {unknown} message {event: "Started", contentLength} | {event: "Progress", chunkLength} | {event: "Finished"}
 * @returns {DownloadProgress}
 */
export function stepProgress(p, message) {
  if (!message || typeof message !== "object") return p;
  const m = /** @type {Record<string, unknown>} */ (message);
  switch (m.event) {
    case "Started": {
      const total = positive(m.contentLength);
      return { ...p, total: total > 0 ? total : null };
    }
    case "Progress": {
      if (p.finished) return p;
      const add = p.total ? (100 * positive(m.chunkLength)) / p.total : STEP_WITHOUT_LENGTH;
      return { ...p, percent: Math.min(CAP_BEFORE_FINISHED, p.percent + add) };
    }
    case "Finished":
      return { ...p, percent: 100, finished: true };
    default:
      return p;
  }
}
