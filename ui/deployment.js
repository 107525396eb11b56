// The product's web addresses and services as the host reports them for this build. An
// address that is missing or not an http(s) address counts as not configured: the page
// hides what would open it rather than open something else.

/** @typedef {import("./bridge.js").Deployment} Deployment */

/**
 * An http(s) address as given, or "" for anything else.
 * @param {unknown} text
 * @param {{ bare?: boolean }} [options] bare: no query and no fragment, so that a path can
 *   be added to it
 */
export function webAddress(text, options = {}) {
  if (typeof text !== "string") return "";
  const t = text.trim();
  if (t === "" || /\s/.test(t)) return "";
  try {
    const url = new URL(t);
    if (url.protocol !== "https:" && url.protocol !== "http:") return "";
    return options.bare && (t.includes("?") || t.includes("#")) ? "" : t;
  } catch {
    return "";
  }
}

/**
 * The deployment of a host, every member present; a host without one has nothing configured.
 * @param {{ deployment?: unknown } | null | undefined} host
 * @returns {Deployment}
 */
export function deploymentOf(host) {
  const d =
    host?.deployment && typeof host.deployment === "object"
      ? /** @type {Record<string, unknown>} */ (host.deployment)
      : {};
  return {
    homepage: webAddress(d.homepage),
    repository: webAddress(d.repository),
    issues: webAddress(d.issues, { bare: true }),
    releases: webAddress(d.releases),
    feedbackSite: typeof d.feedbackSite === "string" ? d.feedbackSite.trim() : "",
    feedback: d.feedback === true,
    updates: d.updates === true,
  };
}

/**
 * The address that opens a new issue with a title and a body on the issue tracker.
 * @param {string} issues the tracker's address
 * @param {string} title
 * @param {string} body
 */
export function issueUrl(issues, title, body) {
  return `${issues.replace(/\/+$/, "")}/new?title=${encodeURIComponent(title)}&body=${encodeURIComponent(body)}`;
}
