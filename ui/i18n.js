// Every user-visible text passes through here; the key is the Simplified Chinese text itself.
// Only the default language exists so far, for which the lookup gives the key back.

/**
 * The text in the current language.
 * @param {string} text
 * @returns {string}
 */
export function dlText(text) {
  return text;
}

/**
 * A message from the native side, which always reports in Chinese.
 * @param {string} text
 * @returns {string}
 */
export function dlNativeText(text) {
  return text;
}
