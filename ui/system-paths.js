// What belongs to the operating system itself: never offered for moving or cleaning, and the
// trash must never take a Linux system tree whole.

/** @typedef {import("./path-style.js").PathStyle} PathStyle */

/** Trees of a Linux system. */
export const SYSTEM_TREES = new Set([
  "/",
  "/bin",
  "/boot",
  "/dev",
  "/etc",
  "/lib",
  "/lib32",
  "/lib64",
  "/libx32",
  "/proc",
  "/run",
  "/sbin",
  "/srv",
  "/sys",
  "/usr",
  "/var",
]);

/**
 * Whether a path is the system's own: on Windows the Windows directory, store apps and the
 * paging, hibernation and swap files; on Linux the system trees and swap files.
 * @param {string} path
 * @param {PathStyle} style
 */
export function isSystemPath(path, style) {
  if (style.name === "windows") {
    return /[\\/]windows(?:[\\/]|$)|windowsapps|pagefile|hiberfil|swapfile/i.test(path);
  }
  const p = style.normalizeArg(path);
  for (const tree of SYSTEM_TREES) {
    // "/" holds everything: only the root itself is the system's.
    if (p === tree || (tree !== "/" && p.startsWith(tree + "/"))) return true;
  }
  return /^(?:swapfile\d*|swap\.img)$/i.test(style.nameOf(p));
}
