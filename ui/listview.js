// The list view of the current directory and the three scope-wide views (the big-file
// ranking, the statistics by extension, the comparison with the previous scan), put together
// and hooked into the page's render, resets and cache events. Each view is a module of its
// own; what they show is worked out in listdata.js.

import { createFilesView } from "./files-view.js";
import { createHistoryView } from "./history-view.js";
import { createListView } from "./list-view.js";
import { hooks } from "./state.js";
import { createTypesView } from "./types-view.js";

/** @typedef {import("./state.js").ViewName} ViewName */

/**
 * @typedef {object} ListDeps
 * @property {() => void} render draws the active view now
 * @property {(path: string, isChild?: boolean) => void} navigate
 * @property {() => void} goUp
 * @property {(event: MouseEvent, path: string, isFile: boolean) => void} openContextMenu
 * @property {(view: ViewName) => void} setView
 */

/**
 * @param {ListDeps} deps
 */
export function createListViews(deps) {
  const list = createListView(deps);
  const files = createFilesView({
    render: deps.render,
    openContextMenu: deps.openContextMenu,
    showDirectory: list.showDirectory,
    showFile: list.showFile,
  });
  const types = createTypesView({
    showRanking: (search) => {
      files.setSearch(search);
      deps.setView("files");
    },
  });
  const history = createHistoryView({
    render: deps.render,
    openContextMenu: deps.openContextMenu,
    showDirectory: list.showDirectory,
  });

  /** Hooks the views into the page's render, resets and cache events. */
  function install() {
    const renderOthers = hooks.renderView;
    hooks.renderView = (view, node) => {
      if (view === "list") list.render(node);
      else if (view === "files") files.render();
      else if (view === "types") types.render();
      else if (view === "diff") history.render();
      else renderOthers(view, node);
    };
    const clearOthers = hooks.clearViews;
    hooks.clearViews = () => {
      clearOthers();
      list.clear();
      files.clear();
      types.clear();
      history.clear();
    };
    const resetOthers = hooks.resetSelection;
    hooks.resetSelection = () => {
      resetOthers();
      list.resetSelection();
      files.setSearch("");
    };
    const resetBaselineOthers = hooks.resetHistoryBaseline;
    hooks.resetHistoryBaseline = () => {
      resetBaselineOthers();
      history.resetBaseline();
    };
    const writtenOthers = hooks.scanCacheWritten;
    hooks.scanCacheWritten = () => {
      writtenOthers();
      history.cacheWritten();
    };
  }

  /** Builds the views' bars and listens to their rows. */
  function wire() {
    list.wire();
    files.wire();
    types.wire();
    history.wire();
  }

  install();

  return {
    renderList: list.render,
    renderFiles: files.render,
    renderTypes: types.render,
    renderDiff: history.render,
    wire,
  };
}
