// End to end: what the trash must never take. The page refuses the system's trees before it
// asks anything; the native side refuses what the page cannot know (the user's home, the
// data directory and the directories that hold them) after the question, and nothing moves.
import { mkdir, mkdtemp, rm, stat, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { scanAndList, startServe } from "./serve.js";

const MiB = 1024 * 1024;

test("the home directory itself is refused by the native side after the question, and stays", async ({
  page,
}) => {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-trash-guard-"));
  const home = path.join(root, "home-of-user");
  await mkdir(home);
  await writeFile(path.join(home, "notes.bin"), Buffer.alloc(2 * MiB, 1));
  const serve = await startServe(undefined, { HOME: home });
  try {
    await page.goto(serve.url);
    await scanAndList(page, root);
    /** @type {string[]} */
    const questions = [];
    page.on("dialog", (d) => {
      questions.push(d.message());
      void d.accept();
    });
    await page.locator("#list .lv-row", { hasText: "home-of-user" }).click({ button: "right" });
    await page.locator("#ctx .ctx-item.danger").click();
    await expect(page.locator("#status")).toHaveText(`不能把主目录 ${home} 移到回收站`);
    // The question named the item and its size.
    expect(questions).toHaveLength(1);
    expect(questions[0]).toContain(home);
    expect(questions[0]).toMatch(/2\.0 MB（占用 2\.0 MB）/);
    expect((await stat(path.join(home, "notes.bin"))).size).toBe(2 * MiB);
    await expect(page.locator("#list .lv-row", { hasText: "home-of-user" })).toHaveCount(1);
    await page.screenshot({ path: test.info().outputPath("home-refused.png") });
  } finally {
    await serve.stop();
    await rm(root, { recursive: true, force: true });
  }
});

test("the directories holding the home and the data directory are refused, and stay", async ({ page }) => {
  const root = await mkdtemp(path.join(os.tmpdir(), "vastmere-trash-guard-"));
  const people = path.join(root, "people");
  const home = path.join(people, "home-of-user");
  const dataHome = path.join(root, "app-data");
  await mkdir(home, { recursive: true });
  await mkdir(dataHome);
  await writeFile(path.join(home, "notes.bin"), Buffer.alloc(2 * MiB, 1));
  await writeFile(path.join(dataHome, "other.bin"), Buffer.alloc(MiB, 2));
  const serve = await startServe(dataHome, { HOME: home });
  try {
    await page.goto(serve.url);
    await scanAndList(page, root);
    let questions = 0;
    page.on("dialog", (d) => {
      questions++;
      void d.accept();
    });
    for (const [name, text] of [
      ["people", `不能把包含主目录的目录 ${people} 移到回收站`],
      ["app-data", `不能把包含应用数据目录的目录 ${dataHome} 移到回收站`],
    ]) {
      await page.locator("#list .lv-row", { hasText: name }).click({ button: "right" });
      await page.locator("#ctx .ctx-item.danger").click();
      await expect(page.locator("#status")).toHaveText(text);
      await expect(page.locator("#list .lv-row", { hasText: name })).toHaveCount(1);
    }
    expect(questions).toBe(2);
    expect((await stat(path.join(home, "notes.bin"))).size).toBe(2 * MiB);
    expect((await stat(path.join(dataHome, "other.bin"))).size).toBe(MiB);
    expect((await stat(path.join(dataHome, "com.vastmere.app"))).isDirectory()).toBe(true);
  } finally {
    await serve.stop();
    await rm(root, { recursive: true, force: true });
  }
});

test("a system tree is refused before any question", async ({ page }) => {
  test.setTimeout(180_000);
  const serve = await startServe();
  try {
    await page.goto(serve.url);
    await scanAndList(page, "/");
    let asked = false;
    page.on("dialog", (d) => {
      asked = true;
      void d.dismiss();
    });
    await page
      .locator("#list .lv-row", { has: page.locator(".nm", { hasText: /^usr$/ }) })
      .click({ button: "right" });
    await page.locator("#ctx .ctx-item.danger").click();
    await expect(page.locator("#status")).toHaveText("不能把系统目录 /usr 移到回收站");
    await expect(page.locator("body")).toHaveClass(/\berr\b/);
    expect(asked).toBe(false);
    await page.screenshot({ path: test.info().outputPath("system-tree-refused.png") });
  } finally {
    await serve.stop();
  }
});
