// A migration and its undo as the page drives them over the browser host's bridge (the
// dialog comes on top of these commands): the pre-check, the events in order, the link at
// the old path, and the bytes on both sides.
import { test, expect } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { lstat, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { NO_VOLUME, canMountVolume, mountOtherVolume } from "./other-volume.js";
import { buildTree } from "./sparse-tree.js";
import { startServe } from "./serve.js";

/**
 * The bytes of the files below a directory (its link followed), as find lists them; du's
 * totals would differ by the directories' own sizes, which each file system reckons its way.
 * @param {string} dir
 */
const fileBytes = (dir) =>
  execFileSync("find", ["-L", dir, "-type", "f", "-printf", "%s\n"])
    .toString()
    .split("\n")
    .filter(Boolean)
    .reduce((a, b) => a + Number(b), 0);

test("a directory moves to another file system behind a link and comes back", async ({ page }) => {
  test.skip(!canMountVolume, NO_VOLUME);
  const home = await mkdtemp(path.join(os.tmpdir(), "vastmere-migrate-"));
  const volume = await mountOtherVolume();
  const other = volume.dir;
  const serve = await startServe();
  try {
    const src = path.join(home, "Projects");
    await buildTree(src, {
      "notes.txt": 12345,
      src: { "main.c": 4000, lib: { "big.bin": 3 * 1024 * 1024 } },
      empty: {},
    });
    const before = fileBytes(src);

    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    const run = (/** @type {string} */ cmd) =>
      page.evaluate(
        async ([cmd, src, destRoot]) => {
          const { invoke, listen } = await import("/bridge.js");
          /** @type {any[]} */
          const updates = [];
          const ended = new Promise((resolve) => {
            listen("migrate-update", (/** @type {any} */ u) => {
              updates.push(u);
              if (!["copy", "verify", "switch", "locked"].includes(u.stage)) resolve(null);
            });
          });
          const check = await invoke("migrate_check", { src, destRoot });
          await invoke(cmd, { src, destRoot });
          await ended;
          return { check, updates };
        },
        [cmd, src, other],
      );

    const migrated = await run("migrate_start");
    expect(migrated.check).toMatchObject({ ok: true, blockers: [], src_files: 3, same_volume: false });
    const stages = migrated.updates.map((u) => u.stage).filter((s, i, a) => s !== a[i - 1]);
    expect(stages).toEqual(["copy", "verify", "switch", "done"]);
    expect(migrated.updates.at(-1).message).toBe("迁移完成：原路径已是指向新位置的符号链接");
    expect((await lstat(src)).isSymbolicLink()).toBe(true);
    expect(fileBytes(path.join(other, "Projects"))).toBe(before);

    const undone = await run("migrate_undo");
    expect(undone.updates.at(-1)).toMatchObject({
      stage: "done",
      message: "撤销完成：数据已回到原位，目标侧已清理",
    });
    expect((await lstat(src)).isDirectory()).toBe(true);
    expect(fileBytes(src)).toBe(before);
    await expect(lstat(path.join(other, "Projects"))).rejects.toThrow();
  } finally {
    await serve.stop();
    await volume.remove();
    await rm(home, { recursive: true, force: true });
  }
});

test("a memory file system is refused as a target: its contents would not survive a restart", async ({
  page,
}) => {
  const home = await mkdtemp(path.join(os.tmpdir(), "vastmere-migrate-tmpfs-"));
  const shm = await mkdtemp("/dev/shm/vastmere-migrate-tmpfs-");
  const serve = await startServe();
  try {
    const src = path.join(home, "Projects");
    await buildTree(src, { "notes.txt": 100 });
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    const check = await page.evaluate(
      async ([src, destRoot]) => {
        const { invoke } = await import("/bridge.js");
        return /** @type {any} */ (await invoke("migrate_check", { src, destRoot }));
      },
      [src, shm],
    );
    expect(check.ok).toBe(false);
    expect(check.blockers).toContain("目标位于内存文件系统（tmpfs），重启后内容会丢失");
  } finally {
    await serve.stop();
    await rm(home, { recursive: true, force: true });
    await rm(shm, { recursive: true, force: true });
  }
});
