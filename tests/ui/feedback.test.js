import { describe, expect, it } from "vitest";
import {
  CONTACT_MAX,
  PREVIEW_MAX,
  TEXT_MAX,
  feedbackCopyText,
  feedbackDocument,
  feedbackOutcome,
} from "../../ui/feedback.js";

/** @param {Partial<import("../../ui/feedback.js").FeedbackInput>} over */
const input = (over = {}) => ({
  type: "bug",
  text: "扫描到一半卡住了",
  contact: "",
  version: "1.4.2",
  includeDiagnostics: false,
  diagnostics: "",
  ...over,
});

describe("the feedback document", () => {
  it("carries type, text, contact and the version without its v", () => {
    expect(
      feedbackDocument(input({ type: "suggest", contact: " me@example.org ", version: "v1.4.2" })),
    ).toEqual({
      type: "suggest",
      text: "扫描到一半卡住了",
      contact: "me@example.org",
      version: "1.4.2",
    });
  });

  it.each(["", "   ", "\n\t "])("is not made from an empty text (%j)", (text) => {
    expect(feedbackDocument(input({ text }))).toBeNull();
  });

  it.each([
    ["included and not empty", true, "Vastmere 诊断报告\n…", "Vastmere 诊断报告\n…"],
    ["included but empty", true, "  \n ", undefined],
    ["not included", false, "Vastmere 诊断报告", undefined],
  ])(
    "has diagnostics only when they are included and not empty: %s",
    (_name, includeDiagnostics, diagnostics, want) => {
      const doc = feedbackDocument(input({ includeDiagnostics, diagnostics }));
      expect(doc?.diagnostics).toBe(want);
      expect(doc && "diagnostics" in doc).toBe(want !== undefined);
    },
  );

  it("holds every field to its limit even when a script filled it", () => {
    const doc = feedbackDocument(
      input({
        text: "字".repeat(TEXT_MAX + 5),
        contact: "c".repeat(CONTACT_MAX + 5),
        includeDiagnostics: true,
        diagnostics: "d".repeat(PREVIEW_MAX + 5),
      }),
    );
    expect(Array.from(doc?.text ?? "")).toHaveLength(TEXT_MAX);
    expect(doc?.contact).toHaveLength(CONTACT_MAX);
    expect(doc?.diagnostics).toHaveLength(PREVIEW_MAX);
  });

  it("takes an unknown type as other", () => {
    expect(feedbackDocument(input({ type: "<script>" }))?.type).toBe("other");
  });
});

describe("the service's answer", () => {
  it.each([
    [
      "accepted with an id",
      { status: 200, body: '{"ok":true,"id":"FB-20261213-7"}' },
      { ok: true, id: "FB-20261213-7" },
    ],
    ["created", { status: 201, body: '{"ok":true,"id":"9"}' }, { ok: true, id: "9" }],
    ["ok without an id", { status: 200, body: '{"ok":true}' }, { ok: false, tooMany: false }],
    ["an empty id", { status: 200, body: '{"ok":true,"id":"  "}' }, { ok: false, tooMany: false }],
    ["an id that is no text", { status: 200, body: '{"ok":true,"id":7}' }, { ok: false, tooMany: false }],
    ["not ok", { status: 200, body: '{"ok":false,"id":"x"}' }, { ok: false, tooMany: false }],
    ["a page instead of JSON", { status: 200, body: "<html>sign in</html>" }, { ok: false, tooMany: false }],
    [
      "an error status with a success body",
      { status: 500, body: '{"ok":true,"id":"x"}' },
      { ok: false, tooMany: false },
    ],
    ["too many", { status: 429, body: '{"ok":false}' }, { ok: false, tooMany: true }],
    ["too many without a body", { status: 429, body: "" }, { ok: false, tooMany: true }],
    ["no reply", null, { ok: false, tooMany: false }],
    ["a reply without a body", { status: 200 }, { ok: false, tooMany: false }],
  ])("%s", (_name, reply, want) => {
    expect(feedbackOutcome(reply)).toEqual(want);
  });
});

describe("the text to copy when sending failed", () => {
  const base = {
    type: /** @type {const} */ ("bug"),
    text: "扫描到一半卡住了",
    contact: "",
    version: "1.4.2",
  };

  it.each([
    ["text alone", base, "Vastmere v1.4.2 · 问题\n\n扫描到一半卡住了"],
    [
      "with a contact",
      { ...base, type: /** @type {const} */ ("suggest"), contact: "me@example.org" },
      "Vastmere v1.4.2 · 建议\n\n扫描到一半卡住了\n\n联系方式：me@example.org",
    ],
    [
      "with diagnostics",
      { ...base, type: /** @type {const} */ ("other"), diagnostics: "Vastmere 诊断报告\n版本: v1.4.2" },
      "Vastmere v1.4.2 · 其他\n\n扫描到一半卡住了\n\nVastmere 诊断报告\n版本: v1.4.2",
    ],
    [
      "with both",
      { ...base, contact: "qq 123", diagnostics: "日志" },
      "Vastmere v1.4.2 · 问题\n\n扫描到一半卡住了\n\n联系方式：qq 123\n\n日志",
    ],
  ])("%s", (_name, doc, want) => {
    expect(feedbackCopyText(doc)).toBe(want);
  });

  it("is built from the same document that would have been sent", () => {
    const doc = feedbackDocument(
      input({ text: "  多余空白  ", contact: "x", includeDiagnostics: true, diagnostics: "log\n" }),
    );
    expect(doc && feedbackCopyText(doc)).toBe("Vastmere v1.4.2 · 问题\n\n多余空白\n\n联系方式：x\n\nlog");
  });
});
