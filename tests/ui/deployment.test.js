import { describe, expect, it } from "vitest";
import { deploymentOf, issueUrl, webAddress } from "../../ui/deployment.js";
import { issueBody, reportText } from "../../ui/diag-report.js";

const TITLE = "Vastmere 问题反馈（附诊断日志）";

describe("the issue address", () => {
  it("opens a new issue below the tracker, with title and body exactly as given", () => {
    // Everything a query could mistake: separators, a plus, a fragment, lines, quotes, CJK.
    const body = 'a&b=c?d#e + f%20g\n第二行 "引号" <tag> 😀';
    const url = new URL(issueUrl("https://github.com/vastmere/vastmere/issues", TITLE, body));
    expect(url.origin + url.pathname).toBe("https://github.com/vastmere/vastmere/issues/new");
    expect(url.hash).toBe("");
    expect([...url.searchParams.keys()]).toEqual(["title", "body"]);
    expect(url.searchParams.get("title")).toBe(TITLE);
    expect(url.searchParams.get("body")).toBe(body);
  });

  it("is the literal form, with a tracker address that ends in a slash", () => {
    expect(issueUrl("https://example.org/issues/", "t t", "b&b")).toBe(
      "https://example.org/issues/new?title=t%20t&body=b%26b",
    );
  });

  it("carries a long report cut with its suffix", () => {
    const report = {
      version: "1.4.2",
      os: "linux x86_64",
      lastAbnormal: true,
      panics: 1,
      prevTail: "[panic] boom\n".repeat(1000),
      curTail: "",
    };
    const body = issueBody(reportText(report, { note: true }));
    const url = new URL(issueUrl("https://example.org/issues", TITLE, body));
    const sent = url.searchParams.get("body") ?? "";
    expect(sent).toBe(body);
    expect(sent.endsWith("\n…（过长截断，可用「复制诊断报告」补充）")).toBe(true);
    expect(sent.startsWith("Vastmere 诊断报告\n版本: v1.4.2")).toBe(true);
  });
});

describe("the deployment", () => {
  it("of a host without one has nothing configured", () => {
    const none = {
      homepage: "",
      repository: "",
      issues: "",
      releases: "",
      feedbackSite: "",
      feedback: false,
      updates: false,
    };
    expect(deploymentOf(null)).toEqual(none);
    expect(deploymentOf({})).toEqual(none);
    expect(deploymentOf({ deployment: "yes" })).toEqual(none);
  });

  it("takes what is configured and only booleans as switches", () => {
    expect(
      deploymentOf({
        deployment: {
          homepage: " https://vastmere.example/ ",
          repository: "https://github.com/vastmere/vastmere",
          issues: "https://github.com/vastmere/vastmere/issues",
          releases: "",
          feedbackSite: " feedback.vastmere.example ",
          feedback: true,
          updates: "true",
        },
      }),
    ).toEqual({
      homepage: "https://vastmere.example/",
      repository: "https://github.com/vastmere/vastmere",
      issues: "https://github.com/vastmere/vastmere/issues",
      releases: "",
      feedbackSite: "feedback.vastmere.example",
      feedback: true,
      updates: false,
    });
  });

  it.each([
    ["https://example.org/x", "https://example.org/x"],
    ["http://127.0.0.1:8080/", "http://127.0.0.1:8080/"],
    ["javascript:alert(1)", ""],
    ["file:///etc/passwd", ""],
    ["data:text/html,hi", ""],
    ["example.org", ""],
    ["https://exa mple.org", ""],
    [42, ""],
  ])("web address %j → %j", (given, want) => {
    expect(webAddress(given)).toBe(want);
  });

  it("refuses an issue tracker that a path cannot be added to", () => {
    const d = deploymentOf({ deployment: { issues: "https://example.org/issues?q=open" } });
    expect(d.issues).toBe("");
    expect(deploymentOf({ deployment: { issues: "https://example.org/issues#top" } }).issues).toBe("");
  });
});
