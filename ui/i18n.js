// Every user-visible text passes through here; the key is the Simplified Chinese text itself,
// and the tables of the other languages are keyed by that same text. The lookups are pure;
// the document is only touched by startLanguage and the picker it builds.

import de from "./locales/de.js";
import en from "./locales/en.js";
import es from "./locales/es.js";
import fr from "./locales/fr.js";
import ja from "./locales/ja.js";
import ko from "./locales/ko.js";
import ptBR from "./locales/pt-BR.js";
import zhTW from "./locales/zh-TW.js";

/** @typedef {"zh-CN" | "zh-TW" | "en" | "es" | "pt-BR" | "fr" | "de" | "ja" | "ko"} Language */

/**
 * @typedef {object} LanguageInfo
 * @property {Language} code
 * @property {string} option the picker's option, in the language itself
 * @property {string} label the picker's own label in that language
 * @property {string} slug the language's part of the product's web addresses ("" for none)
 */

/** @type {readonly LanguageInfo[]} */
export const LANGUAGES = Object.freeze([
  { code: "zh-CN", option: "简体中文", label: "界面语言", slug: "" },
  { code: "zh-TW", option: "繁體中文", label: "介面語言", slug: "zh-tw" },
  { code: "en", option: "English", label: "Interface language", slug: "en" },
  { code: "es", option: "Español", label: "Idioma de la interfaz", slug: "es" },
  { code: "pt-BR", option: "Português (Brasil)", label: "Idioma da interface", slug: "pt-br" },
  { code: "fr", option: "Français", label: "Langue de l’interface", slug: "fr" },
  { code: "de", option: "Deutsch", label: "Sprache der Benutzeroberfläche", slug: "de" },
  { code: "ja", option: "日本語", label: "表示言語", slug: "ja" },
  { code: "ko", option: "한국어", label: "인터페이스 언어", slug: "ko" },
]);

/** The language the page is written in. */
export const SOURCE_LANGUAGE = "zh-CN";
/** Where the chosen language is remembered (the page's local storage). */
export const LANGUAGE_KEY = "vastmere.locale";
/** Raised on window after the user changed the language; detail {previous, language}. */
export const LANGUAGE_CHANGE = "vastmere-language-change";

// The picker's label is answered from the language list, not the tables.
const PICKER_KEY = "界面语言";
const TITLE_KEY = "Vastmere 瀚量 — 看清每一寸磁盘";

/** @type {Record<Exclude<Language, "zh-CN">, Record<string, string>>} */
const TABLES = { "zh-TW": zhTW, en, es, "pt-BR": ptBR, fr, de, ja, ko };

// Native messages that carry a detail after a fixed start: the start is translated, the
// detail (a path, a figure, the native side's own words) is kept.
const NATIVE_PREFIXES = [
  "扫描完成",
  "目录刷新完成",
  "无法读取源路径：",
  "目标文件夹不存在：",
  "目标位置已存在：",
  "目标不能位于源目录内部",
  "迁移完成",
  "撤销完成",
  "复制失败：",
];

// Native messages with figures inside: answered in English whatever the language, since
// the tables hold no sentence shapes. Each pair reads the Chinese and writes the English.
const NATIVE_SHAPES = [
  {
    zh: /^(\d+) 个子项无法读取（权限限制），迁移会在这些项上失败$/,
    en: /^(\d+) items are unreadable\. The move will fail for those items\.$/,
    toEn: (/** @type {string[]} */ m) => `${m[1]} items are unreadable. The move will fail for those items.`,
    toZh: (/** @type {string[]} */ m) => `${m[1]} 个子项无法读取（权限限制），迁移会在这些项上失败`,
  },
  {
    zh: /^目标空间不足：需要 (.+?)，目标仅剩 (.+)$/,
    en: /^Not enough free space\. Required: (.+?)\. Available: (.+)\.$/,
    toEn: (/** @type {string[]} */ m) => `Not enough free space. Required: ${m[1]}. Available: ${m[2]}.`,
    toZh: (/** @type {string[]} */ m) => `目标空间不足：需要 ${m[1]}，目标仅剩 ${m[2]}`,
  },
];

/** @type {Language} */
let current = SOURCE_LANGUAGE;

/** The language the page shows now. */
export function currentLanguage() {
  return current;
}

/**
 * @param {unknown} value
 * @returns {value is Language}
 */
export function isLanguage(value) {
  return LANGUAGES.some((l) => l.code === value);
}

/**
 * The entry of a language in the list; the source language's for anything else.
 * @param {string} language
 */
export function languageInfo(language) {
  return LANGUAGES.find((l) => l.code === language) ?? LANGUAGES[0];
}

/**
 * A text in a given language: the language's own table, else the English one, else the
 * Chinese text. An empty translation counts: it hides the text in that language.
 * @param {string} language
 * @param {string} text
 * @returns {string}
 */
export function dlTextAt(language, text) {
  return lookupText(TABLES, language, text);
}

/**
 * The lookup over a given set of tables.
 * @param {Partial<Record<string, Record<string, string>>>} tables
 * @param {string} language
 * @param {string} text
 * @returns {string}
 */
export function lookupText(tables, language, text) {
  if (language === SOURCE_LANGUAGE || !isLanguage(language)) return text;
  if (text === PICKER_KEY) return languageInfo(language).label;
  const own = tables[language];
  if (own && Object.hasOwn(own, text)) return own[text];
  const english = tables.en;
  if (english && Object.hasOwn(english, text)) return english[text];
  return text;
}

/**
 * The text in the current language.
 * @param {string} text
 * @returns {string}
 */
export function dlText(text) {
  return dlTextAt(current, text);
}

/**
 * A message from the native side (which always reports in Chinese) in a given language:
 * a known text whole, a known sentence shape, or a known start with the rest as it is.
 * @param {string} language
 * @param {string} text
 * @returns {string}
 */
export function dlNativeTextAt(language, text) {
  if (language === SOURCE_LANGUAGE || text === "") return text;
  const whole = dlTextAt(language, text);
  if (whole !== text) return whole;
  for (const shape of NATIVE_SHAPES) {
    const m = shape.zh.exec(text);
    if (m) return shape.toEn(m);
  }
  const prefix = NATIVE_PREFIXES.find((p) => text.startsWith(p));
  return prefix === undefined ? text : dlTextAt(language, prefix) + text.slice(prefix.length);
}

/**
 * A message from the native side in the current language.
 * @param {string} text
 * @returns {string}
 */
export function dlNativeText(text) {
  return dlNativeTextAt(current, text);
}

/** @type {Map<string, Map<string, string>>} language → its texts → their keys */
const reverseTables = new Map();

/** @param {Exclude<Language, "zh-CN">} language */
function reverseTable(language) {
  let table = reverseTables.get(language);
  if (!table) {
    table = new Map();
    for (const key of [PICKER_KEY, ...Object.keys(TABLES[language]), ...Object.keys(en)]) {
      const shown = dlTextAt(language, key);
      if (shown !== "" && !table.has(shown)) table.set(shown, key);
    }
    reverseTables.set(language, table);
  }
  return table;
}

/**
 * The Chinese text behind one shown in a language, as far as it can be told: a whole key,
 * a native sentence shape or a native message's translated start. Anything else (texts
 * composed of several pieces, a path) comes back as it is.
 * @param {string} language
 * @param {string} shown
 * @returns {string}
 */
export function dlSourceAt(language, shown) {
  if (!isLanguage(language) || language === SOURCE_LANGUAGE || shown === "") return shown;
  const key = reverseTable(language).get(shown);
  if (key !== undefined) return key;
  for (const shape of NATIVE_SHAPES) {
    const m = shape.en.exec(shown);
    if (m) return shape.toZh(m);
  }
  let best = "";
  let bestShown = "";
  for (const prefix of NATIVE_PREFIXES) {
    const start = dlTextAt(language, prefix);
    if (start !== "" && start.length > bestShown.length && shown.startsWith(start)) {
      best = prefix;
      bestShown = start;
    }
  }
  return best ? best + shown.slice(bestShown.length) : shown;
}

/**
 * The language to start in: the remembered one, else the first of the browser's preferred
 * languages that maps onto one of ours, else English.
 * @param {unknown} remembered
 * @param {readonly string[]} preferred
 * @returns {Language}
 */
export function initialLanguage(remembered, preferred) {
  if (isLanguage(remembered)) return remembered;
  for (const tag of preferred) {
    const language = languageOfTag(tag);
    if (language) return language;
  }
  return "en";
}

/**
 * @param {string} tag a language tag such as "zh-Hant-HK" or "pt-PT"
 * @returns {Language | null}
 */
function languageOfTag(tag) {
  const [primary, ...rest] = String(tag).toLowerCase().replaceAll("_", "-").split("-");
  if (primary === "zh") {
    return rest.some((s) => s === "hant" || s === "tw" || s === "hk" || s === "mo") ? "zh-TW" : "zh-CN";
  }
  return LANGUAGES.find((l) => l.code.toLowerCase().split("-")[0] === primary)?.code ?? null;
}

// ---- the document ----

/**
 * A static label: a text node or an attribute whose text is a key, with the white space
 * around it and what was written there last.
 * @typedef {object} StaticLabel
 * @property {Text | Element} node
 * @property {string | null} attr the attribute, or null for a text node
 * @property {Element | null} parent the text node's parent when registered
 * @property {string} key
 * @property {string} lead
 * @property {string} trail
 * @property {string} last
 */

/** @type {StaticLabel[]} */
const labels = [];
const LABEL_ATTRS = ["title", "placeholder", "aria-label"];
// The title is written from its key; scripts and styles hold no labels.
const SKIPPED = new Set(["SCRIPT", "STYLE", "TITLE", "NOSCRIPT", "TEMPLATE"]);
const PICKER_ID = "app-language";

/** @param {string} text */
const labelKey = (text) => text.replace(/\s+/g, " ").trim();

/**
 * @param {Text | Element} node
 * @param {string | null} attr
 * @param {string} value
 */
function register(node, attr, value) {
  const key = labelKey(value);
  if (key === "" || !Object.hasOwn(en, key)) return;
  const lead = /^\s*/.exec(value)?.[0] ?? "";
  const trail = value.slice(lead.length).match(/\s*$/)?.[0] ?? "";
  labels.push({ node, attr, parent: attr ? null : node.parentElement, key, lead, trail, last: value });
}

/**
 * Registers the document's static labels, before anything else has written to it.
 * @param {Node} root
 */
function registerLabels(root) {
  for (const child of root.childNodes) {
    if (child.nodeType === 3) {
      register(/** @type {Text} */ (child), null, child.nodeValue ?? "");
    } else if (child.nodeType === 1) {
      const element = /** @type {Element} */ (child);
      if (SKIPPED.has(element.tagName) || element.id === PICKER_ID) continue;
      for (const attr of LABEL_ATTRS) {
        const value = element.getAttribute(attr);
        if (value !== null) register(element, attr, value);
      }
      registerLabels(element);
    }
  }
}

/**
 * The text node a label lives in now. A page that put the label back after showing
 * something else (a copy button's feedback) has made a new node: the sole text of the
 * same parent, showing what was last written, is the label again.
 * @param {StaticLabel} label
 */
function labelNode(label) {
  if (label.attr || label.node.isConnected || !label.parent) return label.node;
  const only = label.parent.childNodes;
  if (only.length === 1 && only[0].nodeType === 3 && only[0].nodeValue === label.last) {
    label.node = /** @type {Text} */ (only[0]);
  }
  return label.node;
}

/**
 * Rewrites the static labels that still show what was written there last.
 * @param {Language} language
 */
function rewriteLabels(language) {
  for (const label of labels) {
    const node = labelNode(label);
    // Gone from the page (replaced, or its part removed): nothing to rewrite.
    if (!node.isConnected) continue;
    const shown = label.attr ? /** @type {Element} */ (node).getAttribute(label.attr) : node.nodeValue;
    if (shown !== label.last) continue;
    const text = label.lead + dlTextAt(language, label.key) + label.trail;
    if (text === shown) continue;
    if (label.attr) /** @type {Element} */ (node).setAttribute(label.attr, text);
    else node.nodeValue = text;
    label.last = text;
  }
}

/** @type {{ select: HTMLSelectElement, wrap: HTMLLabelElement, text: HTMLSpanElement } | null} */
let picker = null;
let started = false;

/**
 * Builds the language picker into its place in the app bar.
 * @param {Document} doc
 */
function buildPicker(doc) {
  const host = doc.getElementById(PICKER_ID);
  if (!host) return null;
  const select = doc.createElement("select");
  select.id = "language-select";
  for (const l of LANGUAGES) {
    const option = new Option(l.option, l.code);
    option.lang = l.code;
    select.append(option);
  }
  const glyph = doc.createElement("span");
  glyph.className = "lang-glyph";
  glyph.setAttribute("aria-hidden", "true");
  glyph.textContent = "🌐";
  const text = doc.createElement("span");
  text.className = "visually-hidden";
  const wrap = doc.createElement("label");
  wrap.className = "lang-pick";
  wrap.append(glyph, text, select);
  host.replaceChildren(wrap);
  select.addEventListener("change", () => chooseLanguage(select.value));
  return { select, wrap, text };
}

/**
 * Shows the page in a language: its language attribute and title, the picker, and the
 * static labels.
 * @param {Language} language
 */
function applyLanguage(language) {
  current = language;
  document.documentElement.lang = language;
  document.title = dlTextAt(language, TITLE_KEY);
  if (picker) {
    const label = dlTextAt(language, PICKER_KEY);
    picker.select.value = language;
    picker.text.textContent = label;
    picker.wrap.title = label;
  }
  rewriteLabels(language);
}

/**
 * The user's choice: shown at once, remembered, and announced with the language before it.
 * @param {string} language
 */
export function chooseLanguage(language) {
  if (!isLanguage(language) || language === current) return;
  const previous = current;
  applyLanguage(language);
  try {
    localStorage.setItem(LANGUAGE_KEY, language);
  } catch {
    // Not remembered: the page still shows the choice until it is closed.
  }
  window.dispatchEvent(new CustomEvent(LANGUAGE_CHANGE, { detail: { previous, language } }));
}

/**
 * Start-up: registers the static labels, builds the picker and shows the page in its
 * initial language. Runs once, before anything else writes to the page.
 */
export function startLanguage() {
  if (started) return;
  started = true;
  /** @type {unknown} */
  let remembered = null;
  try {
    remembered = localStorage.getItem(LANGUAGE_KEY);
  } catch {
    // No storage: the browser's preferences decide.
  }
  const preferred = navigator.languages?.length ? navigator.languages : [navigator.language];
  registerLabels(document);
  picker = buildPicker(document);
  applyLanguage(initialLanguage(remembered, preferred));
}
