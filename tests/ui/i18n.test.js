import { describe, expect, it } from "vitest";
import {
  LANGUAGES,
  dlNativeTextAt,
  dlSourceAt,
  dlTextAt,
  initialLanguage,
  isLanguage,
  lookupText,
} from "../../ui/i18n.js";
import en from "../../ui/locales/en.js";
import es from "../../ui/locales/es.js";

// Texts picked from the tables themselves, so that the cases hold whatever the wording.
const inSpanish = Object.keys(es).find((k) => es[k] !== "" && es[k] !== en[k]);
const englishOnly = Object.keys(en).find((k) => !Object.hasOwn(es, k) && en[k] !== "" && en[k] !== k);
const NOWHERE = "这句话不在任何一张表里";

describe("lookup", () => {
  it("falls back from the language's table to the English one, then to the Chinese text", () => {
    expect(inSpanish && englishOnly).toBeTruthy();
    const own = /** @type {string} */ (inSpanish);
    const fallback = /** @type {string} */ (englishOnly);
    expect(dlTextAt("es", own)).toBe(es[own]);
    expect(dlTextAt("es", fallback)).toBe(en[fallback]);
    expect(dlTextAt("es", NOWHERE)).toBe(NOWHERE);
    expect(dlTextAt("en", NOWHERE)).toBe(NOWHERE);
  });

  it("gives the Chinese text back in Simplified Chinese and for a language it does not know", () => {
    expect(dlTextAt("zh-CN", "开始扫描")).toBe("开始扫描");
    expect(dlTextAt("it", "开始扫描")).toBe("开始扫描");
    expect(dlTextAt("en", "开始扫描")).toBe("Start scan");
  });

  it("takes an empty translation as one, also when borrowed from English", () => {
    const tables = { en: { 瀚量: "", "Vastmere 瀚量": "Vastmere" }, es: { 就绪: "" } };
    expect(lookupText(tables, "en", "瀚量")).toBe("");
    expect(lookupText(tables, "es", "瀚量")).toBe("");
    expect(lookupText(tables, "es", "就绪")).toBe("");
    expect(lookupText(tables, "ja", "Vastmere 瀚量")).toBe("Vastmere");
    expect(lookupText(tables, "zh-CN", "瀚量")).toBe("瀚量");
  });

  it("names the picker in each language from the language list", () => {
    expect(LANGUAGES.map((l) => [l.code, dlTextAt(l.code, "界面语言")])).toEqual([
      ["zh-CN", "界面语言"],
      ["zh-TW", "介面語言"],
      ["en", "Interface language"],
      ["es", "Idioma de la interfaz"],
      ["pt-BR", "Idioma da interface"],
      ["fr", "Langue de l’interface"],
      ["de", "Sprache der Benutzeroberfläche"],
      ["ja", "表示言語"],
      ["ko", "인터페이스 언어"],
    ]);
  });
});

describe("native messages", () => {
  const scanDone = "扫描完成，用时 12.3s";
  const unreadable = "3 个子项无法读取（权限限制），迁移会在这些项上失败";
  const noSpace = "目标空间不足：需要 1.5 GB，目标仅剩 200 MB";

  it.each([
    // a known start is translated, the rest kept as the native side wrote it
    ["en", scanDone, dlTextAt("en", "扫描完成") + "，用时 12.3s"],
    ["en", "目标位置已存在：/data/备份", dlTextAt("en", "目标位置已存在：") + "/data/备份"],
    // the sentence shapes are answered in English whatever the language
    ["en", unreadable, "3 items are unreadable. The move will fail for those items."],
    ["ja", unreadable, "3 items are unreadable. The move will fail for those items."],
    ["de", noSpace, "Not enough free space. Required: 1.5 GB. Available: 200 MB."],
    // a whole known text
    ["en", "目录刷新完成", "Folder refresh complete"],
    // nothing known, nothing changed
    ["en", "无法打开：/tmp/x", "无法打开：/tmp/x"],
    ["en", "", ""],
    ["zh-CN", scanDone, scanDone],
    ["zh-CN", unreadable, unreadable],
  ])("%s: %s → %s", (language, text, shown) => {
    expect(dlNativeTextAt(language, text)).toBe(shown);
  });

  it("reads as Scan complete in English", () => {
    expect(dlNativeTextAt("en", scanDone)).toMatch(/^Scan complete/);
    expect(dlNativeTextAt("en", scanDone).endsWith("，用时 12.3s")).toBe(true);
  });

  it("finds the Chinese text behind what a language shows, so a status can change language", () => {
    const texts = [scanDone, unreadable, noSpace, "目录刷新完成 · 部分明细已聚合", "开始扫描", "就绪"];
    for (const language of ["en", "zh-TW", "ja", "pt-BR"]) {
      for (const text of texts) {
        const shown = dlNativeTextAt(language, text);
        expect(dlSourceAt(language, shown), `${language}: ${shown}`).toBe(text);
      }
    }
    // Shown in Chinese already, or composed of pieces: back as it is.
    expect(dlSourceAt("zh-CN", "扫描完成")).toBe("扫描完成");
    expect(dlSourceAt("en", "/home/u 3 GB")).toBe("/home/u 3 GB");
  });
});

describe("the language to start in", () => {
  it.each([
    [["zh-Hant-HK"], "zh-TW"],
    [["zh-TW"], "zh-TW"],
    [["zh-HK"], "zh-TW"],
    [["zh-Hant"], "zh-TW"],
    [["zh-CN"], "zh-CN"],
    [["zh"], "zh-CN"],
    [["zh-Hans-SG"], "zh-CN"],
    [["pt-PT"], "pt-BR"],
    [["ja-JP"], "ja"],
    [["ko-KR"], "ko"],
    [["en-GB"], "en"],
    [["it"], "en"],
    // the first preferred language that maps wins
    [["it", "de-AT", "fr"], "de"],
    [[], "en"],
  ])("the browser's %j → %s", (preferred, language) => {
    expect(initialLanguage(null, preferred)).toBe(language);
  });

  it("keeps a remembered choice over the browser's, but only one of the nine", () => {
    expect(initialLanguage("fr", ["ja-JP"])).toBe("fr");
    expect(initialLanguage("zh-CN", ["en-US"])).toBe("zh-CN");
    expect(initialLanguage("it", ["ja-JP"])).toBe("ja");
    expect(initialLanguage("", ["ko"])).toBe("ko");
    expect(LANGUAGES.every((l) => isLanguage(l.code) && initialLanguage(l.code, []) === l.code)).toBe(true);
  });
});
