// A status shown for a moment: after four seconds the status line shows again what it
// showed before, unless something else has written to it meanwhile.

import { currentLanguage, dlNativeText, dlSourceAt, dlText } from "./i18n.js";

/** @typedef {import("./state.js").StatusClass} StatusClass */

export const FLASH_MS = 4000;

/**
 * The status line as the flash sees it.
 * @typedef {object} StatusLine
 * @property {(text: string, cls: StatusClass) => void} set writes a status (counted)
 * @property {(text: string, cls: StatusClass) => void} restore puts an earlier status back
 * @property {() => { msg: string, cls: StatusClass }} shown what it shows now
 * @property {() => number} writes how many statuses were written so far, by anyone
 * @property {() => boolean} scanning a main scan runs
 */

/**
 * @param {StatusLine} line
 * @returns {(text: string, cls: StatusClass) => void}
 */
export function createStatusFlash(line) {
  /** @type {{ msg: string, cls: StatusClass, language: string } | null} */
  let saved = null;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let timer;
  let stamp = -1;

  return (text, cls) => {
    // A flash over a flash goes back to what was there before the first.
    if (!saved || line.writes() !== stamp) saved = { ...line.shown(), language: currentLanguage() };
    clearTimeout(timer);
    line.set(text, cls);
    stamp = line.writes();
    timer = setTimeout(() => {
      const back = saved;
      saved = null;
      if (!back || line.writes() !== stamp) return;
      if (line.scanning()) {
        line.set(dlText("就绪"), "done");
      } else {
        // The language may have changed meanwhile; the earlier status follows it.
        const msg =
          back.language === currentLanguage() ? back.msg : dlNativeText(dlSourceAt(back.language, back.msg));
        line.restore(msg, back.cls);
      }
    }, FLASH_MS);
  };
}
