// End to end: the list view, the big-file ranking with its search, the type statistics, the
// comparison of two scans of a fixture tree with a directory grown in between, and the CSV
// export as a browser download.
import { mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { expect, test } from "@playwright/test";
import { fmt } from "../../ui/format.js";
import { treeTotals } from "./measure.js";
import { chooseDirectory, makeDataHome, scanToEnd, startServe } from "./serve.js";
import { buildTree, sparseFile } from "./sparse-tree.js";

const MiB = 1024 * 1024;

/** Sparse files: sizes cost no disk. Files from 10 MiB on are sent as entries. */
const TREE = {
  Downloads: {
    "ubuntu.iso": 1400 * MiB,
    "DEBIAN.ISO": 700 * MiB,
    "a,b.iso": 30 * MiB,
    "iso-notes.txt": 20 * MiB,
    "disk.iso.part": 15 * MiB,
    "setup.exe": 80 * MiB,
  },
  Projects: { build: { "app.o": 420 * MiB }, src: { "main.c": 12 * MiB } },
  file2: { "data.bin": 40 * MiB },
  file10: { "data.bin": 30 * MiB },
  Notes: { ".bashrc": 11 * MiB, README: 13 * MiB },
};

/**
 * Picks a directory as a user does and waits for the switch to be confirmed.
 * @param {import("@playwright/test").Page} page
 * @param {string} dir
 */
async function switchTo(page, dir) {
  await chooseDirectory(page, dir);
  await expect(page.locator("#status")).toContainText("已切换到");
}

test.describe("the list views of a scanned tree", () => {
  test.describe.configure({ mode: "serial" });
  test.use({ viewport: { width: 1440, height: 860 } });

  /** @type {string} */
  let root;
  /** @type {string} */
  let dataHome;
  /** @type {Awaited<ReturnType<typeof startServe>>} */
  let serve;
  /** @type {import("@playwright/test").Page} */
  let page;
  /** @type {string[]} */
  const errors = [];

  test.beforeAll(async ({ browser }) => {
    root = await mkdtemp(path.join(os.tmpdir(), "vastmere-lists-"));
    await buildTree(root, TREE);
    await buildTree(
      path.join(root, "Many"),
      Object.fromEntries(Array.from({ length: 1234 }, (_, i) => [`d${i + 1}`, {}])),
    );
    dataHome = await makeDataHome();
    serve = await startServe(dataHome);
    page = await browser.newPage({ viewport: { width: 1440, height: 860 } });
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(serve.url);
    await expect(page.locator("#splash")).toHaveCount(0);
    await switchTo(page, root);
    await scanToEnd(page);
  });

  test.afterAll(async () => {
    await page?.close();
    await serve?.stop();
    if (root) await rm(root, { recursive: true, force: true });
    if (dataHome) await rm(dataHome, { recursive: true, force: true });
  });

  test("the list sorts by size and by name, and enters a directory", async () => {
    const testInfo = test.info();
    await page.locator("#views button[data-view='list']").click();
    // The directories; the directory's own blocks make its rest row, which is not one of them.
    const names = page.locator("#list .lv-row:not(.rest) .nm");
    await expect(names).toHaveText(["Downloads", "Projects", "file2", "file10", "Notes", "Many"]);
    await expect(page.locator("#list .lv-head .sort.on")).toHaveText("大小 ▼");
    await expect(page.locator("#list .lv-row").first().locator(".c-state")).toHaveText("✓ 就绪");
    await page.screenshot({ path: testInfo.outputPath("list.png") });

    await page.locator("#list .lv-head .sort", { hasText: "名称" }).click();
    await expect(page.locator("#list .lv-head .sort.on")).toHaveText("名称 ▲");
    // Numeric-aware: file2 before file10.
    await expect(names).toHaveText(["Downloads", "file2", "file10", "Many", "Notes", "Projects"]);
    await page.locator("#list .lv-head .sort", { hasText: "名称" }).click();
    await expect(names).toHaveText(["Projects", "Notes", "Many", "file10", "file2", "Downloads"]);

    await page.locator("#list .lv-row", { hasText: "Projects" }).dblclick();
    await expect(page.locator("#bar .crumb-head")).toHaveText(/^Projects = /);
    await expect(page.locator("#list .lv-back")).toHaveText(`⬅ 返回上一级（${path.basename(root)}）`);
    await page.locator("#list .lv-back").click();
    await expect(names).toHaveCount(6);
    // The top holds no files of its own: once listed, its rest is its own blocks.
    await expect(page.locator("#list .lv-row.rest .nm")).toHaveText("目录自身占用");
  });

  test("a large directory is paged by 500, and sorting returns to the first page", async () => {
    const testInfo = test.info();
    await page.locator("#list .lv-row", { hasText: "Many" }).dblclick();
    const pager = page.locator("#list .lv-pager");
    const rows = page.locator("#list .lv-row:not(.rest)");
    // 1234 directories and the rest row of Many's own blocks.
    await expect(pager.locator(".pg-text")).toHaveText("1 / 3 页 · 1235 项");
    await expect(pager.getByRole("button", { name: "上一页" })).toBeDisabled();
    await expect(rows).toHaveCount(500);
    await pager.getByRole("button", { name: "下一页" }).click();
    await pager.getByRole("button", { name: "下一页" }).click();
    await expect(pager.locator(".pg-text")).toHaveText("3 / 3 页 · 1235 项");
    await expect(pager.getByRole("button", { name: "下一页" })).toBeDisabled();
    await expect(page.locator("#list .lv-row")).toHaveCount(235);
    await page.screenshot({ path: testInfo.outputPath("list-pages.png") });

    // The names sort by their numbers; the current sort is by name descending from before.
    await page.locator("#list .lv-head .sort", { hasText: "名称" }).click();
    await expect(pager.locator(".pg-text")).toHaveText("1 / 3 页 · 1235 项");
    await expect(rows.locator(".nm").first()).toHaveText("d1");
    await expect(rows.nth(1).locator(".nm")).toHaveText("d2");
    await expect(rows.nth(9).locator(".nm")).toHaveText("d10");

    // Once its listing shows it holds nothing, an empty directory says so.
    await rows.first().dblclick();
    await expect(page.locator("#bar .crumb-head")).toHaveText(/^d1 = /);
    await expect(page.locator("#list .view-empty")).toHaveText(/空目录，没有子项/);
    await page.locator("#list .lv-back").click();
    await page.locator("#list .lv-back").click();
    await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp("^" + path.basename(root) + " = "));
  });

  test("the ranking search *.iso lists only .iso files and keeps the field", async () => {
    const testInfo = test.info();
    await page.locator("#views button[data-view='files']").click();
    await expect(page.locator("#files-count")).toHaveText("共 12 个 ≥10MB 大文件");
    await expect(page.locator("#files .fv-row").first().locator(".nm")).toHaveText("ubuntu.iso");

    const field = page.locator("#file-search");
    await field.fill("*.iso");
    await expect(page.locator("#files-count")).toHaveText("匹配 3 项");
    await expect(page.locator("#files .fv-row .nm")).toHaveText(["ubuntu.iso", "DEBIAN.ISO", "a,b.iso"]);
    await expect(page.locator("#files .view-head")).toHaveText(
      "搜索「*.iso」命中 3 项（大文件 + 目录名匹配）",
    );
    await expect(field).toBeFocused();
    await page.screenshot({ path: testInfo.outputPath("ranking-search.png") });

    // Without wildcards the text is a part of the name, directories included.
    await field.fill("FILE");
    await expect(page.locator("#files .fv-row .nm")).toHaveText(["file2", "file10"]);
    await field.fill("");
    await expect(page.locator("#files-count")).toHaveText("共 12 个 ≥10MB 大文件");
  });

  test("the CSV export is a download with the byte-order mark and the header row", async () => {
    await page.locator("#file-search").fill("*.iso");
    await expect(page.locator("#files-count")).toHaveText("匹配 3 项");
    const downloading = page.waitForEvent("download");
    await page.locator("#files-export").click();
    const download = await downloading;
    expect(download.suggestedFilename()).toBe("vastmere-files.csv");
    const bytes = await readFile(/** @type {string} */ (await download.path()));
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const lines = bytes.subarray(3).toString("utf8").split("\r\n");
    expect(lines[0]).toBe("排名,完整路径,名称,类型,大小(字节),占用(字节),大小(可读)");
    expect(lines.slice(1)).toEqual([
      `1,${root}/Downloads/ubuntu.iso,ubuntu.iso,文件,${1400 * MiB},0,1.37 GB`,
      `2,${root}/Downloads/DEBIAN.ISO,DEBIAN.ISO,文件,${700 * MiB},0,700.0 MB`,
      `3,"${root}/Downloads/a,b.iso","a,b.iso",文件,${30 * MiB},0,30.0 MB`,
      "",
    ]);
    await expect(page.locator("#status")).toHaveText("已导出：vastmere-files.csv");
  });

  test("the type statistics lead to the ranking of one extension", async () => {
    const testInfo = test.info();
    await page.locator("#views button[data-view='types']").click();
    await expect(page.locator("#types-meta")).toHaveText("8 种类型 · 12 个文件 · 单击行查看该类型文件");
    const types = page.locator("#types .tv-row .c-type");
    // .bashrc and README have none; DEBIAN.ISO counts as iso.
    await expect(types).toHaveText(["iso", "o", "exe", "bin", "（无扩展名）", "txt", "part", "c"]);
    await page.screenshot({ path: testInfo.outputPath("types.png") });

    await page.locator("#types .tv-row", { hasText: "（无扩展名）" }).click();
    await expect(page.locator("body")).toHaveAttribute("data-view", "files");
    await expect(page.locator("#file-search")).toHaveValue("");

    await page.locator("#views button[data-view='types']").click();
    await page.locator("#types .tv-row").first().click();
    await expect(page.locator("#file-search")).toHaveValue("*.iso");
    await expect(page.locator("#files-count")).toHaveText("匹配 3 项");

    // A double-click on a file shows its directory in the list, the file selected.
    await page.locator("#files .fv-row", { hasText: "DEBIAN.ISO" }).dblclick();
    await expect(page.locator("body")).toHaveAttribute("data-view", "list");
    await expect(page.locator("#bar .crumb-head")).toHaveText(/^Downloads = /);
    await expect(page.locator("#list .lv-row.sel .nm")).toHaveText("DEBIAN.ISO");
  });

  test("after a second scan the history lists the grown directory with its increase", async () => {
    const testInfo = test.info();
    await page.locator("#views button[data-view='diff']").click();
    await expect(page.locator("#diff-meta")).toHaveText(
      "暂无历史数据——连续完成两次扫描后，这里显示「上次 vs 本次」的目录级增减",
    );

    // Start takes its roots from the location shown: back to the top of the scope.
    await page.locator("#bar .crumb").first().click();
    await expect(page.locator("#bar .crumb-head")).toHaveText(new RegExp("^" + path.basename(root) + " = "));
    // An incremental scan lists again what changed: the growth goes straight into Projects.
    const projects = path.join(root, "Projects");
    const [rootBefore, projectsBefore] = [await treeTotals(root), await treeTotals(projects)];
    await sparseFile(path.join(projects, "tests.o"), 300 * MiB);
    await buildTree(path.join(root, "Fresh"), { "model.pt": 64 * MiB });
    await scanToEnd(page);
    const [rootAfter, projectsAfter] = [await treeTotals(root), await treeTotals(projects)];

    // The date in the page's language, 24-hour.
    await expect(page.locator("#diff-meta")).toHaveText(
      /^上次：\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} · 2 个增长目录 \/ 1 个新增大目录（≥1MB）$/,
    );
    const grown = page.locator("#diff .dv-row.dv-grown");
    await expect(grown.locator(".nm")).toHaveText([root, projects]);
    await expect(grown.nth(1).locator(".c-num")).toHaveText([
      fmt(projectsBefore.s),
      fmt(projectsAfter.s),
      "+" + fmt(projectsAfter.s - projectsBefore.s),
    ]);
    await expect(grown.nth(0).locator(".c-num").last()).toHaveText("+" + fmt(rootAfter.s - rootBefore.s));
    const added = page.locator("#diff .dv-row.dv-added");
    await expect(added).toHaveCount(1);
    await expect(added).toContainText(path.join(root, "Fresh"));
    await expect(added).toContainText("新增");
    // Unchanged directories are in neither list.
    await expect(page.locator("#diff .dv-row", { hasText: path.join(root, "Downloads") })).toHaveCount(0);
    await page.screenshot({ path: testInfo.outputPath("history.png") });

    await grown.nth(1).click();
    await expect(page.locator("body")).toHaveAttribute("data-view", "list");
    await expect(page.locator("#bar .crumb-head")).toHaveText(/^Projects = /);
    expect(errors).toEqual([]);
  });
});
