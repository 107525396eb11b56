// Dates and numbers in the interface's language. The language is the document's (its lang
// attribute, which the language picker keeps current), never the system's: a Chinese page
// on an English system still writes 2026/12/13 17:23:26.

const DEFAULT_LANG = "zh-CN";

/**
 * The page's language tag.
 * @param {{ documentElement?: { lang?: string } } | undefined} [doc]
 */
export function pageLang(doc = globalThis.document) {
  return doc?.documentElement?.lang || DEFAULT_LANG;
}

/**
 * A language tag that Intl takes; the default one for a tag it refuses.
 * @param {string} lang
 */
function usable(lang) {
  try {
    return Intl.getCanonicalLocales(lang)[0] ?? DEFAULT_LANG;
  } catch {
    return DEFAULT_LANG;
  }
}

/**
 * A moment as date and time, 24-hour, with seconds.
 * @param {number} ms
 * @param {string} [lang]
 */
export function formatDateTime(ms, lang = pageLang()) {
  return new Intl.DateTimeFormat(usable(lang), {
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  }).format(ms);
}

/**
 * A count with the language's digit grouping.
 * @param {number} n
 * @param {string} [lang]
 */
export function groupDigits(n, lang = pageLang()) {
  return new Intl.NumberFormat(usable(lang)).format(n);
}
