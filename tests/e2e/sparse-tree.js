// Fixture trees of sparse files, so that large trees cost no disk.
import { mkdir, open } from "node:fs/promises";
import path from "node:path";

/**
 * A sparse file of the given size.
 * @param {string | Buffer} file
 * @param {number} size
 */
export async function sparseFile(file, size) {
  const fh = await open(file, "w");
  await fh.truncate(Math.round(size));
  await fh.close();
}

/**
 * Builds a tree: a number is a file of that size, an object a directory.
 * @param {string} dir
 * @param {Record<string, unknown>} tree
 */
export async function buildTree(dir, tree) {
  await mkdir(dir, { recursive: true });
  for (const [name, v] of Object.entries(tree)) {
    const p = path.join(dir, name);
    if (typeof v === "number") await sparseFile(p, v);
    else await buildTree(p, /** @type {Record<string, unknown>} */ (v));
  }
}
