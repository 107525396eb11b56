// Size texts, 1024-based like the native side's: B, KB with no decimals, MB with one, GB with two.

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/**
 * @param {number} b a byte count
 * @returns {string}
 */
export function fmt(b) {
  if (b >= GIB) return (b / GIB).toFixed(2) + " GB";
  if (b >= MIB) return (b / MIB).toFixed(1) + " MB";
  if (b >= KIB) return (b / KIB).toFixed(0) + " KB";
  return b + " B";
}
