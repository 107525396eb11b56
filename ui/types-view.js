// The statistics by file type, which lead to the ranking of one extension. They count the
// files the ranking holds; order and shares follow the page's size basis.

import { exportCsv } from "./csv-export.js";
import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { extLabel, rankMin, searchForExt, typeSize, typesCsv, typesPool } from "./listdata.js";
import { groupDigits } from "./page-locale.js";
import { button, emptyState, fillLine, headRow, redrawKeepingScroll, shareCell } from "./rows.js";
import { BIG_FILE_MIN, el, inScope, make, state } from "./state.js";
import { paletteColor } from "./treemap.js";

/**
 * @typedef {object} TypesViewDeps
 * @property {(search: string) => void} showRanking the ranking with a search
 */

function currentTypes() {
  return typesPool(state.fileIndex.values(), inScope, { basis: state.sizeBasis, min: rankMin(BIG_FILE_MIN) });
}

/**
 * @param {TypesViewDeps} deps
 */
export function createTypesView(deps) {
  function render() {
    const types = currentTypes();
    const basis = state.sizeBasis;
    const meta = el("types-meta");
    /** @type {HTMLButtonElement} */ (el("types-export")).disabled = !types.length;
    const body = el("types-body");
    if (!types.length) {
      meta.textContent = dlText("暂无类型数据（扫描开始后自动聚合）");
      body.replaceChildren(
        emptyState("", state.scanning ? dlText("扫描中…") : dlText("先扫描，类型分布自动聚合")),
      );
      return;
    }
    let files = 0;
    let total = 0;
    for (const t of types) {
      files += t.n;
      total += typeSize(t, basis);
    }
    fillLine(meta, [
      { b: String(types.length) },
      dlText(" 种类型 · "),
      { b: groupDigits(files) },
      dlText(" 个文件 · 单击行查看该类型文件"),
    ]);
    const head = headRow("tv-head tv-grid", [
      ["", dlText("类型")],
      ["c-num", dlText("文件数")],
      ["c-num", dlText("大小")],
      ["c-num", dlText("占用")],
      ["", dlText("占比")],
    ]);
    const rows = types.map((t, i) => {
      const row = make("div", "tv-row tv-grid");
      const swatch = make("i", "swatch");
      swatch.style.background = paletteColor(i);
      const type = make("span", "c-type");
      type.append(swatch, make("span", "mono", extLabel(t.ext)));
      row.append(
        type,
        make("span", "c-num mono", groupDigits(t.n)),
        make("span", "c-num mono", fmt(t.s)),
        make("span", "c-num mono", fmt(t.al)),
        shareCell(typeSize(t, basis), total),
      );
      row.addEventListener("click", () => deps.showRanking(searchForExt(t.ext)));
      return row;
    });
    redrawKeepingScroll(body, true, () => body.replaceChildren(head, ...rows));
  }

  function wire() {
    const meta = make("span", "view-meta");
    meta.id = "types-meta";
    const exportBtn = button("export", dlText("📤 导出 CSV"));
    exportBtn.id = "types-export";
    exportBtn.addEventListener("click", () => exportCsv("vastmere-types.csv", typesCsv(currentTypes())));
    const bar = make("div", "view-bar");
    bar.append(meta, exportBtn);
    const body = make("div", "view-body");
    body.id = "types-body";
    el("types").replaceChildren(bar, body);
  }

  function clear() {
    document.getElementById("types-body")?.replaceChildren();
    document.getElementById("types-meta")?.replaceChildren();
  }

  return { render, wire, clear };
}
