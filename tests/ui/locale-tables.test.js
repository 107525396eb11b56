// The message tables against the texts the page shows: every text looked up or shown as a
// static label has an English and a Traditional Chinese entry, and no table holds a key
// the page never shows (a misspelt or stale key would never be found).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { pageTexts } from "../../scripts/page-texts.mjs";
import de from "../../ui/locales/de.js";
import en from "../../ui/locales/en.js";
import es from "../../ui/locales/es.js";
import fr from "../../ui/locales/fr.js";
import ja from "../../ui/locales/ja.js";
import ko from "../../ui/locales/ko.js";
import ptBR from "../../ui/locales/pt-BR.js";
import zhTW from "../../ui/locales/zh-TW.js";

const uiDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../ui");
const texts = pageTexts(uiDir);
/** @type {Record<string, Record<string, string>>} */
const tables = { en, "zh-TW": zhTW, es, "pt-BR": ptBR, fr, de, ja, ko };

describe("message tables", () => {
  it.each(["en", "zh-TW"])("%s has every looked-up text and static label", (code) => {
    const table = tables[code];
    const missing = [...texts.calls, ...texts.labels].filter((t) => !Object.hasOwn(table, t));
    expect(missing).toEqual([]);
  });

  it.each(Object.keys(tables))("%s holds only texts the page shows", (code) => {
    const known = new Set([...texts.calls, ...texts.labels, ...texts.literals]);
    const stray = Object.keys(tables[code]).filter((k) => !known.has(k));
    expect(stray).toEqual([]);
  });
});
