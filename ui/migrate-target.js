// Where a migration goes: the volumes offered as targets, the one chosen first, and the
// path the moved directory will have. Pure, for both path styles.

import { fmt } from "./format.js";

/** @typedef {import("./path-style.js").PathStyle} PathStyle */
/** @typedef {import("./scopes.js").VolumeInfo} VolumeInfo */

/** File systems that hold neither large files nor links well enough for a moved tree. */
const POOR_TARGETS = new Set(["vfat", "msdos", "exfat", "fat32", "fat"]);

/**
 * The volumes a migration may go to: on windows those with a drive root ("X:\"), on posix
 * every listed one.
 * @param {PathStyle} style
 * @param {readonly VolumeInfo[]} volumes
 */
export function targetVolumes(style, volumes) {
  return style.name === "windows" ? volumes.filter((v) => v.mount.length >= 3) : [...volumes];
}

/**
 * The text of a volume's option: "{mount}  {file system or ?}  剩余 {free}".
 * @param {VolumeInfo} v
 * @param {(text: string) => string} [translate]
 */
export function volumeOption(v, translate = (t) => t) {
  return v.mount + "  " + (v.fs || "?") + "  " + translate("剩余 ") + fmt(v.free_bytes);
}

/**
 * The volume chosen first: the first other than the source's that has free space and a
 * good file system (NTFS on windows; on posix anything but the FAT family), else the first.
 * @param {PathStyle} style
 * @param {readonly VolumeInfo[]} volumes the targets, in their order
 * @param {string} src
 */
export function preselectVolume(style, volumes, src) {
  const mounts = volumes.map((v) => v.mount);
  const own = style.key(style.volumeRoot(src, mounts));
  const good =
    style.name === "windows"
      ? (/** @type {VolumeInfo} */ v) => v.fs.toLowerCase() === "ntfs"
      : (/** @type {VolumeInfo} */ v) => !POOR_TARGETS.has(v.fs.toLowerCase());
  const i = volumes.findIndex((v) => style.key(v.mount) !== own && v.free_bytes > 0 && good(v));
  return i >= 0 ? i : 0;
}

/**
 * The path the moved directory will have: the target root without trailing separators,
 * the separator, and the source's last segment ("/" + "Data" is "/Data").
 * @param {PathStyle} style
 * @param {string} root
 * @param {string} src
 */
export function targetPath(style, root, src) {
  const sep = style.separator;
  let base = root;
  while (base.endsWith(sep)) base = base.slice(0, -1);
  if (style.name === "posix" && base === "") return sep + style.nameOf(src);
  return base + sep + style.nameOf(src);
}
