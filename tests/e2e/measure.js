// A tree's totals as `du -sxb` and `du -sxB1` count them, and so the scanner: every
// directory's own size and blocks, files, symbolic links' own size (never their targets),
// each inode with several links once.
import { execFileSync } from "node:child_process";
import { lstat, readdir } from "node:fs/promises";
import path from "node:path";

/**
 * @param {string} root
 * @returns {Promise<{ s: number, al: number }>}
 */
export async function treeTotals(root) {
  let s = 0;
  let al = 0;
  /** @type {Set<string>} */
  const seen = new Set();
  const top = await lstat(root);
  /** @type {string[]} */
  const todo = [root];
  while (todo.length) {
    const dir = /** @type {string} */ (todo.pop());
    const own = await lstat(dir);
    if (own.dev !== top.dev) continue;
    s += own.size;
    al += own.blocks * 512;
    for (const name of await readdir(dir)) {
      const entry = path.join(dir, name);
      const st = await lstat(entry);
      if (st.isDirectory()) {
        todo.push(entry);
        continue;
      }
      if (st.nlink > 1) {
        const id = `${st.dev}:${st.ino}`;
        if (seen.has(id)) continue;
        seen.add(id);
      }
      s += st.size;
      al += st.blocks * 512;
    }
  }
  return { s, al };
}

/**
 * Every file below a directory (a link to it followed) with its content hash, in one text:
 * equal texts mean the same files with the same bytes.
 * @param {string} dir
 */
export function treeContents(dir) {
  return execFileSync("sh", [
    "-c",
    'cd "$1"/ && find -L . -type f -print0 | sort -z | xargs -0 sha1sum',
    "sh",
    dir,
  ])
    .toString()
    .trim();
}
