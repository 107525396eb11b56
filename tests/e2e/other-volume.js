// A second, real file system for the tests that move a directory to another volume: a
// sparse image formatted as ext4 and mounted on a loop device. Memory file systems (tmpfs)
// are refused as targets, and a bind mount would be the same file system. Mounting needs
// root; without it the tests that need a second volume are skipped.
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, open, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

/** A loop mount needs root. */
export const canMountVolume = process.getuid?.() === 0;
export const NO_VOLUME = "a second file system (a loop-mounted ext4 image) needs root to mount";

/**
 * Makes and mounts a fresh ext4 file system of the given size; `remove` unmounts it and
 * deletes its image. Only its blocks in use take space: the image is sparse.
 * @param {number} [mib]
 * @returns {Promise<{ dir: string, remove: () => Promise<void> }>}
 */
export async function mountOtherVolume(mib = 256) {
  const base = await mkdtemp(path.join(os.tmpdir(), "vastmere-volume-"));
  const image = path.join(base, "volume.img");
  const dir = path.join(base, "mnt");
  try {
    await mkdir(dir);
    const file = await open(image, "w");
    await file.truncate(mib * 1024 * 1024);
    await file.close();
    await run("mkfs.ext4", ["-q", "-F", image]);
    await run("mount", ["-o", "loop", image, dir]);
  } catch (e) {
    await rm(base, { recursive: true, force: true });
    throw e;
  }
  const remove = async () => {
    // A file left open (a host not yet gone) keeps it busy: detach it lazily then.
    await run("umount", [dir]).catch(() => run("umount", ["-l", dir]));
    await rm(base, { recursive: true, force: true });
  };
  return { dir, remove };
}
