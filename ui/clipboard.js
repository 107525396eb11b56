// Copying text to the clipboard, with the short feedback on the element that asked for it.

import { dlText } from "./i18n.js";

/**
 * Puts text on the clipboard. The clipboard interface can refuse (no user gesture, no
 * permission); a hidden text field and the copy command are tried then.
 * @param {string} text
 * @returns {Promise<boolean>}
 */
async function writeClipboard(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const field = document.createElement("textarea");
    field.value = text;
    field.setAttribute("readonly", "");
    field.style.position = "fixed";
    field.style.opacity = "0";
    document.body.append(field);
    field.select();
    try {
      return document.execCommand("copy");
    } catch {
      return false;
    } finally {
      field.remove();
    }
  }
}

/** Labels being shown as feedback, with the label to return to. */
const feedbackOf = new WeakMap();

/**
 * Copies text; an element given shows "✓ 已复制" (or "复制失败") for a moment, then its own
 * label again.
 * @param {string} text
 * @param {HTMLElement} [element]
 * @returns {Promise<boolean>} whether the copy succeeded
 */
export async function copyPath(text, element) {
  const ok = await writeClipboard(text);
  if (element) {
    const previous = feedbackOf.get(element);
    const label = previous ? previous.label : element.textContent;
    if (previous) clearTimeout(previous.timer);
    element.textContent = dlText(ok ? "✓ 已复制" : "复制失败");
    const timer = setTimeout(
      () => {
        feedbackOf.delete(element);
        element.textContent = label;
      },
      ok ? 900 : 1200,
    );
    feedbackOf.set(element, { label, timer });
  }
  return ok;
}
