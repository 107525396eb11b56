// The rules of scopes (the roots shown together) that need no document: the memory of
// recently shown scopes, the drive select and path field, ages and volume figures.

import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { THISPC, scopeKey } from "./path-style.js";

/** @typedef {import("./path-style.js").PathStyle} PathStyle */

/**
 * @typedef {object} VolumeInfo
 * @property {string} mount
 * @property {string} label
 * @property {string} fs
 * @property {number} free_bytes
 * @property {number} total_bytes
 */

/**
 * Remembered scopes: keys least recently used first, the roots and completion time of each.
 * @typedef {object} ScopeMemory
 * @property {string[]} scopeOrder
 * @property {Map<string, string[]>} scopeRoots
 * @property {Map<string, number>} scopeAt
 */

/**
 * Moves the scope to the most recent place and evicts the oldest others beyond allowedOthers.
 * Evicted data is dropped through drop(roots, keep), where keep holds the roots of every
 * scope still remembered, so a root shared with one of them stays.
 * @param {ScopeMemory} mem
 * @param {PathStyle} style
 * @param {readonly string[]} roots
 * @param {number} allowedOthers
 * @param {(roots: string[], keep: string[]) => void} drop
 * @returns {string} the scope's key
 */
export function rememberScope(mem, style, roots, allowedOthers, drop) {
  const key = scopeKey(style, roots);
  const at = mem.scopeOrder.indexOf(key);
  if (at >= 0) mem.scopeOrder.splice(at, 1);
  mem.scopeOrder.push(key);
  mem.scopeRoots.set(key, [...roots]);
  while (mem.scopeOrder.length - 1 > allowedOthers) {
    const old = /** @type {string} */ (mem.scopeOrder.shift());
    const keep = mem.scopeOrder.flatMap((k) => mem.scopeRoots.get(k) ?? []);
    drop(mem.scopeRoots.get(old) ?? [], keep);
    mem.scopeRoots.delete(old);
    mem.scopeAt.delete(old);
  }
  return key;
}

/**
 * Two root lists name the same scope in the same order.
 * @param {PathStyle} style
 * @param {readonly string[]} a
 * @param {readonly string[]} b
 */
export function sameRoots(style, a, b) {
  return a.length === b.length && a.every((r, i) => style.key(r) === style.key(b[i]));
}

// Characters that no Windows path may hold, control characters included.
// eslint-disable-next-line no-control-regex
const WINDOWS_BAD = /[:*?"<>|\u0000-\u001f]/;
// eslint-disable-next-line no-control-regex
const POSIX_BAD = /[\u0000-\u001f\u007f]/;

/**
 * The path that the drive select and the path field name together, or null when the text
 * is no valid path. The field is relative to the selected volume; on Windows a leading drive
 * (D: or D:\…) picks that drive instead, on Linux a leading "/" makes the text absolute.
 * @param {PathStyle} style
 * @param {string} picked the select's value: a volume root, or the virtual root
 * @param {string} text the path field
 * @returns {string | null}
 */
export function pathFromControls(style, picked, text) {
  if (picked === THISPC) return THISPC;
  const sep = style.separator;
  let mount = picked;
  let rest = text.trim();
  if (style.name === "windows") {
    rest = rest.replaceAll("/", "\\");
    const drive = /^([A-Za-z]):(?=\\|$)/.exec(rest);
    if (drive) {
      mount = drive[1].toUpperCase() + ":\\";
      rest = rest.slice(2);
    }
    if (!mount || rest.startsWith("\\\\") || WINDOWS_BAD.test(rest)) return null;
  } else {
    if (rest.startsWith("/")) mount = "/";
    if (!mount || POSIX_BAD.test(rest)) return null;
  }
  /** @type {string[]} */
  const parts = [];
  for (const part of rest.split(sep)) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (!parts.length) return null;
      parts.pop();
    } else {
      parts.push(part);
    }
  }
  if (!parts.length) return mount;
  return (mount.endsWith(sep) ? mount : mount + sep) + parts.join(sep);
}

/**
 * The volume option that shows a location: on Windows its first three characters upper-cased,
 * on Linux the mount point that holds it.
 * @param {PathStyle} style
 * @param {string} path
 * @param {readonly string[]} mounts
 */
export function locationMount(style, path, mounts) {
  if (path === THISPC) return THISPC;
  if (style.name === "windows") return path.slice(0, 3).toUpperCase();
  return style.volumeRoot(path, mounts) || style.defaultRoot;
}

/**
 * What the path field shows for a location: the path below its volume option.
 * @param {PathStyle} style
 * @param {string} path
 * @param {string} mount the option that shows it (locationMount)
 */
export function fieldText(style, path, mount) {
  if (path === THISPC) return "";
  if (style.name === "windows") return path.slice(3);
  const rest = style.pathWithin(path, mount) ? path.slice(mount.length) : path;
  return rest.replace(/^\/+/, "");
}

/**
 * A location is a volume root: a drive root on Windows, a mount point on Linux.
 * @param {PathStyle} style
 * @param {string} path
 * @param {readonly string[]} mounts
 */
export function isVolumeRoot(style, path, mounts) {
  if (style.name === "windows") return /^[A-Za-z]:\\$/.test(path);
  return path === "/" || mounts.includes(path);
}

/**
 * Used and total bytes of the volumes that hold the roots, or null when none of them is listed.
 * @param {PathStyle} style
 * @param {readonly VolumeInfo[]} vols
 * @param {readonly string[]} roots
 */
export function volumeFigures(style, vols, roots) {
  const mounts = vols.map((v) => v.mount);
  /** @param {VolumeInfo} v */
  const holds = (v) =>
    roots.some((r) => {
      if (style.name === "windows") {
        const m = v.mount.toLowerCase();
        const k = r.toLowerCase();
        return k.startsWith(m) || k.slice(0, 3) === m.slice(0, 3);
      }
      return style.volumeRoot(r, mounts) === v.mount;
    });
  let used = 0;
  let total = 0;
  let hit = false;
  for (const v of vols) {
    if (!holds(v)) continue;
    hit = true;
    used += Math.max(0, bytes(v.total_bytes) - bytes(v.free_bytes));
    total += bytes(v.total_bytes);
  }
  return hit ? { used, total } : null;
}

/** @param {unknown} v */
function bytes(v) {
  return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0;
}

/**
 * The options of the drive select: the virtual root first (only in the host, with several
 * volumes), then one per volume.
 * @param {readonly VolumeInfo[]} vols
 * @param {boolean} inHost
 * @returns {{ text: string, value: string }[]}
 */
export function driveOptions(vols, inHost) {
  /** @type {{ text: string, value: string }[]} */
  const out = [];
  if (inHost && vols.length > 1) {
    const free = vols.reduce((a, v) => a + bytes(v.free_bytes), 0);
    const total = vols.reduce((a, v) => a + bytes(v.total_bytes), 0);
    out.push({
      text:
        dlText("💻 全部磁盘（") +
        vols.length +
        dlText(" 个 · 剩余 ") +
        fmt(free) +
        " / " +
        fmt(total) +
        dlText("）"),
      value: THISPC,
    });
  }
  for (const v of vols) {
    const label = v.label ? " " + v.label : "";
    out.push({ text: v.mount + label + dlText(" · 剩余 ") + fmt(bytes(v.free_bytes)), value: v.mount });
  }
  return out;
}

/**
 * How long ago, in words: "刚刚", then minutes, hours or days ago, rounded.
 * @param {number} ms
 */
export function fmtAgo(ms) {
  const m = Math.round(ms / 60_000);
  if (m < 1) return dlText("刚刚");
  if (m < 60) return m + dlText(" 分钟前");
  const h = Math.round(ms / 3_600_000);
  if (h < 24) return h + dlText(" 小时前");
  return Math.round(ms / 86_400_000) + dlText(" 天前");
}
