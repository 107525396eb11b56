import { describe, expect, it } from "vitest";
import { formatDateTime, groupDigits, pageLang } from "../../ui/page-locale.js";

describe("dates and numbers in the page's language", () => {
  // A local moment, so that the expected texts hold in any time zone.
  const at = new Date(2026, 11, 13, 17, 23, 26).getTime();
  const morning = new Date(2026, 0, 5, 7, 8, 9).getTime();

  it.each([
    ["zh-CN", at, "2026/12/13 17:23:26"],
    ["zh-CN", morning, "2026/01/05 07:08:09"],
    ["en-US", at, "12/13/2026, 17:23:26"],
    ["de-DE", at, "13.12.2026, 17:23:26"],
    // a tag Intl refuses falls back to the Chinese interface
    ["not a tag!", at, "2026/12/13 17:23:26"],
  ])("%s writes %d as %s", (lang, ms, text) => {
    expect(formatDateTime(ms, lang)).toBe(text);
  });

  it.each([
    ["zh-CN", "1,234,567"],
    ["de-DE", "1.234.567"],
    ["fr-FR", "1\u202f234\u202f567"],
  ])("%s groups digits as %s", (lang, text) => {
    expect(groupDigits(1234567, lang)).toBe(text);
  });

  it("takes the language from the document, Chinese without one", () => {
    expect(pageLang({ documentElement: { lang: "en-US" } })).toBe("en-US");
    expect(pageLang({ documentElement: { lang: "" } })).toBe("zh-CN");
    expect(pageLang(undefined)).toBe("zh-CN");
  });
});
