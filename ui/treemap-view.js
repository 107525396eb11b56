// The treemap as drawn: one absolutely placed element per cell, reused by key from render to
// render so that a cell that only moves or resizes is restyled, never rebuilt. Also the
// mouse and keys of the map, navigation, the automatic expansion with its view-bar controls
// and the hover tooltip. The geometry is treemap.js's.

import { createContextMenu } from "./context-menu.js";
import { queuePriority } from "./feed.js";
import { fmt } from "./format.js";
import { dlText } from "./i18n.js";
import { alOf, el, hooks, make, markDirty, nodeOf, state } from "./state.js";
import { REST_NAME } from "./store.js";
import {
  COUNTING_COLOR,
  EXPAND_MIN_AREA,
  FILE_COLOR,
  OTHER_FILES_COLOR,
  REST_COLOR,
  autoExpandTargets,
  dirTotal,
  drillTargets,
  layoutView,
  paletteColor,
} from "./treemap.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./treemap.js").CellBox} CellBox */

/**
 * A drawn cell and what it last showed, so that a render touches only what changed.
 * @typedef {object} Cell
 * @property {HTMLDivElement} el
 * @property {Text} nm the label's name (or whole text)
 * @property {HTMLSpanElement} sz the label's size
 * @property {CellBox} box
 * @property {number} l target left (px, in the pane)
 * @property {number} t target top
 * @property {number} w target width
 * @property {number} h target height
 * @property {number[]} from geometry the glide started from [l, t, w, h]
 * @property {number[]} shown geometry last written [l, t, w, h]
 * @property {number} t0 when the glide started
 * @property {string} cls
 * @property {string} bg
 * @property {string} nmText
 * @property {string} szText
 * @property {number} indent
 * @property {number} seen render in which it was last drawn
 * @property {number} goneAt render in which it started to fade out, 0 while shown
 */

/**
 * @typedef {object} TreemapDeps
 * @property {() => void} render draws the active view now
 * @property {() => void} syncPathControls shows the current location in the path controls
 */

/** Thresholds of the automatic expansion; 0 means any. */
export const expandSettings = { pct: 0.1, maxDepth: 3 };

const SHARE_OPTIONS = /** @type {const} */ ([
  ["", "占比不限"],
  ["0.05", "≥5%"],
  ["0.1", "≥10%"],
  ["0.2", "≥20%"],
  ["0.3", "≥30%"],
]);
const DEPTH_OPTIONS = /** @type {const} */ ([
  ["", "深度不限"],
  ["1", "1 层"],
  ["2", "2 层"],
  ["3", "3 层"],
  ["5", "5 层"],
]);

const FADE_OUT_MS = 450;
const RESIZE_MS = 180;
/** How long a cell takes to move and resize to its new place. */
const GLIDE_MS = 350;
/** Moves up to this many pixels are made at once. */
const NUDGE_PX = 2;
/**
 * A cell stays as drawn while no edge of its box moved further than this (px): such a step
 * cannot be seen, yet during a scan most cells make one at every render, and restyling them
 * all cost more than the rest of the render.
 */
const STAY_PX = 1;
/** Longest gap between the two clicks of a double-click that still refers to the first one. */
const DOUBLE_CLICK_MS = 500;
/** How far (px) the second click of a double-click may land from the first. */
const DOUBLE_CLICK_SLOP = 6;
/** How far a click's chain drilling goes. */
const CLICK_DRILL_DEPTH = 3;
/** Room the tooltip keeps from the window's right edge. */
const TIP_ROOM = 560;

/**
 * Progress of a glide, decelerating towards its end.
 * @param {number} p elapsed share of the glide
 */
function glideEase(p) {
  const q = Math.min(1, Math.max(0, p));
  return 1 - (1 - q) ** 3;
}

/**
 * What the rest strip holds, naming only what applies: items too small for a cell, items
 * still being counted, or both.
 * @param {{ restCount: number, restCounting?: number }} box
 */
function restKind(box) {
  const counting = box.restCounting ?? 0;
  if (counting === 0) return dlText("项（极小）");
  if (counting >= box.restCount) return dlText("项（未扫完）");
  return dlText("项（极小/未扫完）");
}

/**
 * @param {TreemapDeps} deps
 */
export function createTreemapView(deps) {
  /** @type {Map<string, Cell>} */
  const cells = new Map();
  /** @type {WeakMap<Element, Cell>} */
  const cellOfEl = new WeakMap();
  /** @type {Map<string, string[]>} */
  const orderState = new Map();
  let gen = 0;
  let tipKey = "";
  let downOnBackground = false;
  /** @type {{ path: string, rest: boolean, at: number, x: number, y: number, before: string[] } | null} */
  let lastClick = null;
  /** Key of the selected cell (the keyboard's position in the map); "" for none. */
  let selKey = "";
  /** The basis of the last layout: a new one orders the cells afresh. */
  let lastBasis = state.sizeBasis;

  const map = () => el("map");
  const tip = () => el("tip");

  const menu = createContextMenu({
    navigate,
    render: () => deps.render(),
    isExpanded: (path) => state.expanded.has(path),
    toggleExpanded(path) {
      if (state.expanded.delete(path)) return;
      state.expanded.add(path);
      hooks.listFiles(path);
    },
  });

  // ---- drawing ----

  /**
   * @param {CellBox} box
   * @param {boolean} quiet the pane fades in as a whole, the cell needs no fade of its own
   */
  function createCell(box, quiet) {
    // Two nodes per cell: thousands of them are laid out at once.
    const e = /** @type {HTMLDivElement} */ (make("div"));
    const nm = document.createTextNode("");
    const sz = make("span", "sz");
    e.append(nm, sz);
    e.style.zIndex = String(box.depth + 1);
    if (quiet) e.dataset.quiet = "";
    if (box.kind === "dir" || box.kind === "file") e.dataset.path = box.node.p;
    // Not a path of its own: the directory whose unitemised files it stands for.
    else if (box.kind === "rest") e.dataset.restOf = box.node.p;
    /** @type {Cell} */
    const cell = {
      el: e,
      nm,
      sz,
      box,
      l: NaN,
      t: NaN,
      w: NaN,
      h: NaN,
      from: [0, 0, 0, 0],
      shown: [NaN, NaN, NaN, NaN],
      t0: 0,
      cls: "",
      bg: "",
      nmText: "",
      szText: "",
      indent: -1,
      seen: 0,
      goneAt: 0,
    };
    cellOfEl.set(e, cell);
    return cell;
  }

  /**
   * Brings a cell to its box, writing only what differs from what it shows.
   * @param {Cell} c
   * @param {CellBox} box
   */
  function updateCell(c, box) {
    c.box = box;
    const l = Math.round(box.x);
    const t = Math.round(box.y);
    const w = Math.max(0, Math.round(box.x + box.w) - l - 2);
    const h = Math.max(0, Math.round(box.y + box.h) - t - 2);
    const st = c.el.style;
    if (
      Math.abs(l - c.l) > STAY_PX ||
      Math.abs(t - c.t) > STAY_PX ||
      Math.abs(w - c.w) > STAY_PX ||
      Math.abs(h - c.h) > STAY_PX ||
      Number.isNaN(c.l)
    ) {
      moveCell(c, l, t, w, h);
    }

    const node = box.node;
    let cls = "cell ";
    let bg;
    let nmText;
    let szText = "";
    let indent = 0;
    switch (box.kind) {
      case "agg":
        cls += "agg";
        bg = REST_COLOR;
        nmText = dlText("… 剩余") + box.restCount + restKind(box);
        break;
      case "counting":
        cls += "cnt" + (box.w > 160 && box.h > 56 ? " big" : "");
        bg = COUNTING_COLOR;
        nmText = dlText("⟳ 统计中…");
        break;
      case "rest":
        cls += "rest" + (box.w > 180 && box.h > 50 ? " big" : "");
        bg = OTHER_FILES_COLOR;
        nmText = dlText(REST_NAME);
        szText = "  " + fmt(box.size);
        break;
      default:
        cls += box.kind;
        bg = box.kind === "file" ? FILE_COLOR : paletteColor(box.color);
        nmText = node.n;
        szText = "  " + fmt(box.size) + (box.expanded ? " ▾" : "");
        if (box.expanded) {
          cls += " expanded";
          indent = 4 + 12 * box.depth;
        } else if (box.w > 180 && box.h > 50) {
          cls += " big";
        }
        if (!node.done) cls += " counting";
    }
    if (box.key === selKey) cls += " sel";
    // A label that cannot be read is not laid out either.
    if (w < 24 || h < 13) nmText = szText = "";
    if (cls !== c.cls) {
      c.cls = cls;
      c.el.className = c.goneAt ? cls + " gone" : cls;
    }
    if (bg !== c.bg) st.backgroundColor = c.bg = bg;
    if (nmText !== c.nmText) c.nm.data = c.nmText = nmText;
    if (szText !== c.szText) c.sz.textContent = c.szText = szText;
    if (indent !== c.indent) {
      c.indent = indent;
      st.paddingLeft = indent ? indent + "px" : "";
    }
  }

  // ---- gliding ----
  // Cells glide to new places frame by frame rather than by CSS transitions: a transition
  // costs the style engine far more to set up, and a render during a scan moves most cells.

  /** Cells on their way to their targets. @type {Set<Cell>} */
  const gliding = new Set();
  let frameRequest = 0;

  /**
   * @param {Cell} c
   * @param {number} l
   * @param {number} t
   * @param {number} w
   * @param {number} h
   */
  function writeGeometry(c, l, t, w, h) {
    // Only what changed: each write makes the engine restyle the cell.
    const st = c.el.style;
    const s = c.shown;
    if (s[0] !== l) st.left = (s[0] = l) + "px";
    if (s[1] !== t) st.top = (s[1] = t) + "px";
    if (s[2] !== w) st.width = (s[2] = w) + "px";
    if (s[3] !== h) st.height = (s[3] = h) + "px";
  }

  /**
   * Where a cell is shown now: on its way, or at its target.
   * @param {Cell} c
   * @param {number} now
   */
  function shownGeometry(c, now) {
    if (!gliding.has(c)) return [c.l, c.t, c.w, c.h];
    const e = glideEase((now - c.t0) / GLIDE_MS);
    const f = c.from;
    return [
      f[0] + (c.l - f[0]) * e,
      f[1] + (c.t - f[1]) * e,
      f[2] + (c.w - f[2]) * e,
      f[3] + (c.h - f[3]) * e,
    ];
  }

  /**
   * Sends a cell to a new place: a new cell is put there, a drawn one glides there.
   * @param {Cell} c
   * @param {number} l
   * @param {number} t
   * @param {number} w
   * @param {number} h
   */
  function moveCell(c, l, t, w, h) {
    if (Number.isNaN(c.l)) {
      c.l = l;
      c.t = t;
      c.w = w;
      c.h = h;
      writeGeometry(c, l, t, w, h);
      return;
    }
    const now = performance.now();
    const from = shownGeometry(c, now);
    c.l = l;
    c.t = t;
    c.w = w;
    c.h = h;
    // A step of a pixel or two shows no motion; repainting it for 0.35 s would cost as much
    // as a real move (a scan's render nudges most cells by that much).
    const step = Math.max(
      Math.abs(from[0] - l),
      Math.abs(from[1] - t),
      Math.abs(from[2] - w),
      Math.abs(from[3] - h),
    );
    if (step <= NUDGE_PX) {
      gliding.delete(c);
      writeGeometry(c, l, t, w, h);
      return;
    }
    c.from = from;
    c.t0 = now;
    gliding.add(c);
    if (!frameRequest) frameRequest = requestAnimationFrame(glideFrame);
  }

  /** @param {number} now */
  function glideFrame(now) {
    frameRequest = 0;
    for (const c of gliding) {
      const p = (now - c.t0) / GLIDE_MS;
      if (p >= 1 || cells.get(c.box.key) !== c) {
        gliding.delete(c);
        writeGeometry(c, c.l, c.t, c.w, c.h);
        continue;
      }
      const e = glideEase(p);
      const f = c.from;
      // Whole pixels: a fractional position makes the engine raster the label afresh in
      // every frame, and a cell whose step rounds to nothing is not touched at all.
      const at = (/** @type {number} */ a, /** @type {number} */ b) => Math.round(a + (b - a) * e);
      writeGeometry(c, at(f[0], c.l), at(f[1], c.t), at(f[2], c.w), at(f[3], c.h));
    }
    if (gliding.size) frameRequest = requestAnimationFrame(glideFrame);
  }

  /** Forgets every drawn cell at once (another directory is shown). */
  function discardCells() {
    gliding.clear();
    cells.clear();
    map().replaceChildren();
    hideTip();
  }

  /**
   * The wait overlay for a directory with nothing to draw.
   * @param {StoreNode} node
   */
  function showNothingToDraw(node) {
    const icon = el("wait-icon");
    const text = el("wait-text");
    if (node.done) {
      icon.className = "glyph";
      icon.textContent = "📂";
      const msg = node.summarized
        ? dlText("已汇总大小。点击「开始扫描」查看目录明细。")
        : dlText("空目录，或全部子项已折叠进“剩余”条");
      text.replaceChildren(make("b", "wait-name", node.n), make("div", "", msg));
    } else {
      icon.className = "spinner";
      icon.textContent = "";
      text.replaceChildren(dlText("counting directories..."));
    }
    el("wait").hidden = false;
  }

  /**
   * Draws the current directory into the map pane.
   * @param {StoreNode} node
   */
  function renderTreemap(node) {
    const basis = state.sizeBasis;
    if (basis !== lastBasis) {
      // Another basis, another ranking: the hysteresis would keep the old order too long.
      orderState.clear();
      lastBasis = basis;
    }
    // A summarised directory's unitemised part holds directories too: it is no "files" cell.
    const drawable = !(node.summarized && !node.c.length) && dirTotal(node, basis) > 0;
    if (!drawable) showNothingToDraw(node);
    else el("wait").hidden = true;

    const pane = map();
    const boxes = drawable
      ? layoutView(node, pane.clientWidth, pane.clientHeight, {
          expanded: state.expanded,
          orderState,
          stackDepth: state.stack.length,
          basis,
        })
      : [];
    gen++;
    const frag = document.createDocumentFragment();
    // Nothing drawn yet (another directory, a first render): one fade for the whole pane
    // costs far less than one per cell.
    const wholesale = cells.size === 0 && boxes.length > 0;
    for (const box of boxes) {
      let c = cells.get(box.key);
      if (!c) {
        c = createCell(box, wholesale);
        cells.set(box.key, c);
        frag.append(c.el);
      } else if (c.goneAt) {
        c.goneAt = 0;
        c.el.classList.remove("gone");
      }
      c.seen = gen;
      updateCell(c, box);
    }
    pane.append(frag);
    if (wholesale) {
      pane.animate([{ opacity: 0 }, { opacity: 1 }], {
        duration: 400,
        delay: 40,
        easing: "ease",
        fill: "backwards",
      });
    }

    /** @type {Cell[]} */
    const leaving = [];
    for (const c of cells.values()) {
      if (c.seen === gen || c.goneAt) continue;
      c.goneAt = gen;
      c.el.classList.add("gone");
      leaving.push(c);
    }
    if (leaving.length) {
      const at = gen;
      setTimeout(() => {
        for (const c of leaving) {
          if (c.goneAt !== at || cells.get(c.box.key) !== c) continue;
          cells.delete(c.box.key);
          c.el.remove();
        }
      }, FADE_OUT_MS);
    }
    if (tipKey) {
      const c = cells.get(tipKey);
      if (c && !c.goneAt) fillTip(c.box);
      else hideTip();
    }
  }

  // ---- tooltip ----

  /**
   * " · 占 {share}%" of the directory the cell lies in.
   * @param {CellBox} box
   */
  function shareText(box) {
    const pct = box.share * 100;
    const txt = pct >= 10 || pct === 0 ? pct.toFixed(0) : pct >= 0.1 ? pct.toFixed(1) : "<0.1";
    return dlText(" · 占上级 ") + txt + "%";
  }

  /** @param {CellBox} box */
  function fillTip(box) {
    const node = box.node;
    /** @type {HTMLElement[]} */
    const lines = [];
    if (box.kind === "agg") {
      lines.push(make("div", "tip-path", dlText("聚合 ") + box.restCount + " " + restKind(box)));
      const sizeLine = make("div");
      sizeLine.append(make("b", "", fmt(box.restBytes)), shareText(box));
      lines.push(sizeLine);
    } else if (box.kind === "rest") {
      lines.push(make("div", "tip-path", dlText(REST_NAME) + dlText("（未逐个列出的小文件）")));
      lines.push(make("div", "tip-dir", node.p));
      const sizeLine = make("div");
      sizeLine.append(make("b", "", fmt(node.s)), dlText(" · 占用 ") + fmt(alOf(node)) + shareText(box));
      lines.push(sizeLine);
      lines.push(make("div", "tip-hint", dlText("双击或回车：列出这些文件")));
    } else {
      lines.push(make("div", "tip-path", node.p));
      const sizeLine = make("div");
      let rest = "";
      // A file's allocated size only where it tells something (sparse, compressed, cloud).
      if (!node.f || alOf(node) !== node.s) rest += dlText(" · 占用 ") + fmt(alOf(node));
      rest += shareText(box);
      if (node.cloud) rest += dlText(" ☁ 云端占位");
      if (node.dup) rest += dlText(" ⛓ 硬链接副本（已在他处计数）");
      rest += node.f ? dlText(" · 文件") : dlText(" · 目录 · 单击展开/收起 · 双击进入");
      sizeLine.append(make("b", "", fmt(node.s)), rest);
      lines.push(sizeLine);
      if (node.denied) lines.push(make("div", "tip-warn", dlText("⛔ 无权限：体积只含已读到的部分")));
      if (!node.done) lines.push(make("div", "tip-counting", dlText("counting...")));
      lines.push(
        make("div", "tip-hint", dlText("右键：") + (node.f ? dlText("打开所在文件夹") : dlText("更多操作"))),
      );
    }
    tip().replaceChildren(...lines);
  }

  /**
   * @param {number} x
   * @param {number} y
   */
  function placeTip(x, y) {
    const t = tip();
    const left = Math.max(0, Math.min(x + 14, window.innerWidth - TIP_ROOM));
    // Near the bottom edge it would leave the window: it goes up as far as it must.
    const top = Math.max(0, Math.min(y + 14, window.innerHeight - t.offsetHeight - 4));
    t.style.left = left + "px";
    t.style.top = top + "px";
  }

  function hideTip() {
    tipKey = "";
    const t = document.getElementById("tip");
    if (t) t.hidden = true;
  }

  /** @param {MouseEvent} ev */
  function onMouseMove(ev) {
    const c = cellAt(ev.target);
    if (!c || c.box.kind === "counting") {
      hideTip();
      return;
    }
    if (tipKey !== c.box.key) {
      tipKey = c.box.key;
      fillTip(c.box);
      tip().hidden = false;
    }
    placeTip(ev.clientX, ev.clientY);
  }

  // ---- mouse and keys ----

  /**
   * The cell an event happened on (a fading cell takes no events).
   * @param {EventTarget | null} target
   */
  function cellAt(target) {
    const e = target instanceof Element ? target.closest(".cell") : null;
    const c = e ? cellOfEl.get(e) : undefined;
    return c && !c.goneAt ? c : null;
  }

  /** @param {PointerEvent} ev */
  function onPointerDown(ev) {
    downOnBackground = ev.target === map();
    map().classList.remove("kb");
  }

  /** @param {MouseEvent} ev */
  function onClick(ev) {
    const first = lastClick;
    // The second click of a double-click is told by time and place, not by its target or its
    // count: the first click may have drawn other cells under the pointer, and a host may count
    // a click on another element as a new first click (then the child under the pointer would
    // be toggled, and entered by the double-click).
    if (
      first &&
      (ev.detail === 2 ||
        (performance.now() - first.at <= DOUBLE_CLICK_MS &&
          Math.abs(ev.clientX - first.x) <= DOUBLE_CLICK_SLOP &&
          Math.abs(ev.clientY - first.y) <= DOUBLE_CLICK_SLOP))
    ) {
      lastClick = null;
      enterFirstOfDouble(first);
      return;
    }
    lastClick = null;
    const c = cellAt(ev.target);
    if (!c) {
      // Cells move during a scan: a press that began on a cell must not go up.
      if (ev.target === map() && downOnBackground && ev.detail < 2) goUp();
      return;
    }
    // A later click of a triple-click, after the double-click has acted.
    if (ev.detail > 1) return;
    select(c.box.key, false);
    if (c.box.kind === "rest") {
      // Not a directory: its double-click lists the files it stands for.
      lastClick = {
        path: c.box.node.p,
        rest: true,
        at: performance.now(),
        x: ev.clientX,
        y: ev.clientY,
        before: [],
      };
      return;
    }
    if (c.box.kind !== "dir") return;
    const node = c.box.node;
    lastClick = {
      path: node.p,
      rest: false,
      at: performance.now(),
      x: ev.clientX,
      y: ev.clientY,
      before: [...state.expanded],
    };
    toggleByClick(node);
  }

  /**
   * Enters the directory the first click of a double-click was on (or lists the files of a
   * rest cell), with the expansion as it was before that first click.
   * @param {{ path: string, rest: boolean, before: string[] }} first
   */
  function enterFirstOfDouble(first) {
    if (first.rest) {
      hooks.listFiles(first.path);
      return;
    }
    state.expanded.clear();
    for (const p of first.before) state.expanded.add(p);
    navigate(first.path);
  }

  /** A double-click that the clicks did not already handle (its first click was elsewhere). */
  function onDoubleClick() {
    lastClick = null;
  }

  /** @param {MouseEvent} ev */
  function onContextMenu(ev) {
    ev.preventDefault();
    const c = cellAt(ev.target);
    if (!c) return;
    select(c.box.key, false);
    openMenuFor(c, ev.clientX, ev.clientY);
  }

  /**
   * The shared context menu for a cell's path. A rest cell offers none: its path is its
   * directory's, and no action of that menu is meant for the directory.
   * @param {Cell} c
   * @param {number} x
   * @param {number} y
   */
  function openMenuFor(c, x, y) {
    if (c.box.kind !== "dir" && c.box.kind !== "file") return false;
    hideTip();
    menu.open(/** @type {MouseEvent} */ ({ clientX: x, clientY: y }), c.box.node.p, c.box.node.f);
    return true;
  }

  /** @param {StoreNode} node */
  function toggleByClick(node) {
    const path = node.p;
    if (state.expanded.has(path)) {
      state.expanded.delete(path);
    } else {
      state.expanded.add(path);
      if (node.done) drillExpand(path, CLICK_DRILL_DEPTH);
      if (state.watchActive && !node.done) queuePriority(path);
      hooks.listFiles(path);
    }
    deps.render();
  }

  /** @param {EventTarget | null} t */
  function isTextField(t) {
    if (!(t instanceof HTMLElement)) return false;
    return (
      t.isContentEditable ||
      t instanceof HTMLInputElement ||
      t instanceof HTMLTextAreaElement ||
      t instanceof HTMLSelectElement
    );
  }

  /** @param {KeyboardEvent} ev */
  function onKeyDown(ev) {
    if (ev.key === "Backspace") {
      if (isTextField(ev.target) || !state.stack.length || modalOpen()) return;
      ev.preventDefault();
      goUp();
    } else if (ev.key === "Escape" && !modalOpen()) {
      menu.close();
      if (state.expanded.size) {
        state.expanded.clear();
        deps.render();
      }
    }
  }

  // ---- selection and the map's own keys ----

  /**
   * Where a cell can be reached by the arrow keys: an expanded cell by its title bar (its
   * children cover the rest of it), any other cell by its whole box.
   * @param {CellBox} b
   */
  function reachArea(b) {
    return { x: b.x, y: b.y, w: b.w, h: b.expanded ? Math.min(b.h, 17) : b.h };
  }

  /**
   * The cell an arrow key moves to: among the cells that lie wholly beyond the selected one's
   * edge in that direction, the nearest, counting a sideways offset twice (so that a cell
   * straight ahead wins over a closer one off to the side). This follows what the eye sees,
   * across nesting levels, which sibling order would not.
   * @param {CellBox} from
   * @param {"ArrowLeft" | "ArrowRight" | "ArrowUp" | "ArrowDown"} key
   * @returns {Cell | null}
   */
  function neighbour(from, key) {
    const a = reachArea(from);
    const horizontal = key === "ArrowLeft" || key === "ArrowRight";
    /** @type {Cell | null} */
    let best = null;
    let bestScore = Infinity;
    for (const c of cells.values()) {
      if (c.goneAt || c.box.kind === "counting" || c.box === from) continue;
      const b = reachArea(c.box);
      let ahead;
      if (key === "ArrowRight") ahead = b.x - (a.x + a.w);
      else if (key === "ArrowLeft") ahead = a.x - (b.x + b.w);
      else if (key === "ArrowDown") ahead = b.y - (a.y + a.h);
      else ahead = a.y - (b.y + b.h);
      if (ahead < -0.5) continue;
      const side = horizontal
        ? Math.max(0, b.y - (a.y + a.h), a.y - (b.y + b.h))
        : Math.max(0, b.x - (a.x + a.w), a.x - (b.x + b.w));
      const score = Math.max(0, ahead) + 2 * side;
      if (score < bestScore) {
        bestScore = score;
        best = c;
      }
    }
    return best;
  }

  /**
   * Selects a cell (by key), marking it; from the keyboard also shows its tooltip beside it.
   * @param {string} key
   * @param {boolean} byKeyboard
   */
  function select(key, byKeyboard) {
    const old = cells.get(selKey);
    selKey = key;
    if (old) {
      updateCell(old, old.box);
      old.el.removeAttribute("id");
    }
    const c = cells.get(key);
    if (!c) return;
    updateCell(c, c.box);
    c.el.id = "tm-sel";
    map().setAttribute("aria-activedescendant", "tm-sel");
    if (byKeyboard) {
      const r = c.el.getBoundingClientRect();
      if (c.box.kind === "counting") hideTip();
      else {
        tipKey = key;
        fillTip(c.box);
        tip().hidden = false;
        placeTip(r.left + 6, r.top + Math.min(r.height, 24));
      }
    }
  }

  /** The selected cell, or the first drawn one when the selection is gone. */
  function selectedOrFirst() {
    const c = cells.get(selKey);
    if (c && !c.goneAt) return c;
    for (const d of cells.values()) {
      if (!d.goneAt && d.box.kind !== "counting") {
        select(d.box.key, true);
        return null;
      }
    }
    return null;
  }

  /** @param {KeyboardEvent} ev */
  function onMapKeyDown(ev) {
    if (ev.altKey || ev.ctrlKey || ev.metaKey || modalOpen()) return;
    const k = ev.key;
    const menuKey = k === "ContextMenu" || (k === "F10" && ev.shiftKey);
    const arrow = k === "ArrowLeft" || k === "ArrowRight" || k === "ArrowUp" || k === "ArrowDown";
    if (!arrow && !menuKey && k !== "Enter" && k !== " " && k !== "Delete") return;
    ev.preventDefault();
    map().classList.add("kb");
    const c = selectedOrFirst();
    if (!c) return;
    const box = c.box;
    if (arrow) {
      const next = neighbour(box, /** @type {"ArrowLeft"} */ (k));
      if (next) select(next.box.key, true);
    } else if (menuKey) {
      const r = c.el.getBoundingClientRect();
      openMenuFor(c, r.left + Math.min(r.width / 2, 40), r.top + Math.min(r.height / 2, 12));
    } else if (k === "Enter") {
      if (box.kind === "dir") navigate(box.node.p);
      else if (box.kind === "rest") hooks.listFiles(box.node.p);
    } else if (k === " ") {
      if (box.kind === "dir") toggleByClick(box.node);
    } else if (k === "Delete") {
      if (box.kind === "dir" || box.kind === "file") trash(c);
    }
  }

  /**
   * Asks to move a cell's file or directory to the trash, through the context menu's own
   * item, so that its checks, question and status are the same.
   * @param {Cell} c
   */
  function trash(c) {
    const r = c.el.getBoundingClientRect();
    if (!openMenuFor(c, r.left, r.top)) return;
    const item = /** @type {HTMLElement | null} */ (el("ctx").querySelector(".ctx-item.danger"));
    if (item) item.click();
    else menu.close();
  }

  /** Focus from Tab lands on a cell: the selection, or the first one. */
  function onMapFocus() {
    const c = cells.get(selKey);
    if (!c || c.goneAt) selectedOrFirst();
  }

  /** A modal dialog has the keyboard. */
  function modalOpen() {
    for (const m of document.querySelectorAll(".mask")) {
      if (!(/** @type {HTMLElement} */ (m).hidden)) return true;
    }
    return false;
  }

  let lastResizeRender = -Infinity;
  /** @type {ReturnType<typeof setTimeout> | null} */
  let resizeTimer = null;

  // At most one render per 180 ms while the window is being resized, and one at the end.
  function onResize() {
    if (resizeTimer) return;
    const wait = Math.max(0, lastResizeRender + RESIZE_MS - performance.now());
    resizeTimer = setTimeout(() => {
      resizeTimer = null;
      lastResizeRender = performance.now();
      deps.render();
    }, wait);
  }

  // ---- navigation ----

  /**
   * Makes path the current directory; unless isChild is false, the previous one goes onto
   * the stack.
   * @param {string} path
   * @param {boolean} [isChild]
   */
  function navigate(path, isChild = true) {
    const cur = nodeOf(state.curPath);
    if (isChild !== false && cur) state.stack.push({ name: cur.n, path: state.curPath });
    state.curPath = path;
    discardCells();
    selKey = "";
    if (state.watchActive && !nodeOf(path)?.done) queuePriority(path);
    hooks.listFiles(path);
    deps.syncPathControls();
    deps.render();
  }

  /** Back to the directory on top of the stack; the expansion stays as it was. */
  function goUp() {
    const prev = state.stack.pop();
    if (!prev) return;
    // The directory just left stays selected, so that the keys go on from where the user was.
    const left = state.curPath;
    state.curPath = prev.path;
    discardCells();
    selKey = left;
    hooks.listFiles(prev.path);
    deps.syncPathControls();
    deps.render();
  }

  // ---- expansion ----

  /**
   * Expands the children of path and down its chain of dominant children.
   * @param {string} path
   * @param {number} maxDepth
   */
  function drillExpand(path, maxDepth) {
    const node = nodeOf(path);
    if (!node) return;
    for (const p of drillTargets(node, maxDepth, state.sizeBasis)) state.expanded.add(p);
  }

  /** Opens what is large enough to be worth seeing at once, after a scan or a settings change. */
  function autoExpandView() {
    const node = nodeOf(state.curPath);
    if (!node) return;
    const pane = document.getElementById("map");
    const full = (pane?.clientWidth ?? 0) * (pane?.clientHeight ?? 0) || 800 * 500;
    for (const p of autoExpandTargets(
      node,
      full,
      expandSettings.pct,
      expandSettings.maxDepth,
      EXPAND_MIN_AREA,
      state.sizeBasis,
    )) {
      state.expanded.add(p);
    }
    markDirty();
  }

  const pctSelect = () => /** @type {HTMLSelectElement} */ (el("expand-pct"));
  const depthSelect = () => /** @type {HTMLSelectElement} */ (el("expand-depth"));

  /** Takes the thresholds from the view-bar controls and expands anew. */
  function applyExpandSettings() {
    expandSettings.pct = Number(pctSelect().value) || 0;
    expandSettings.maxDepth = Number(depthSelect().value) || 0;
    state.expanded.clear();
    if (!state.scanning && state.view === "treemap") autoExpandView();
    deps.render();
  }

  /**
   * @param {string} id
   * @param {readonly (readonly [string, string])[]} options
   * @param {string} value
   */
  function expandSelect(id, options, value) {
    const s = /** @type {HTMLSelectElement} */ (make("select"));
    s.id = id;
    for (const [v, label] of options) s.append(new Option(dlText(label), v));
    s.value = value;
    s.addEventListener("change", applyExpandSettings);
    return s;
  }

  function buildExpandControls() {
    const box = el("expand-ctl");
    box.title = dlText(
      "自动展开控制（两个条件可任选，同时启用时需都满足）：占比限制多大的子目录才展开；深度限制最多展开几层。手动单击展开不受限",
    );
    const pct = expandSelect(
      "expand-pct",
      SHARE_OPTIONS,
      expandSettings.pct ? String(expandSettings.pct) : "",
    );
    const depth = expandSelect(
      "expand-depth",
      DEPTH_OPTIONS,
      expandSettings.maxDepth ? String(expandSettings.maxDepth) : "",
    );
    box.setAttribute("role", "group");
    box.setAttribute("aria-label", dlText("自动展开"));
    box.replaceChildren(make("span", "xc-label", dlText("自动展开")), pct, depth);
  }

  // ---- wiring ----

  /** Hooks the view into the page: its renderer, its reset, its automatic expansion. */
  function install() {
    const renderOthers = hooks.renderView;
    hooks.renderView = (view, node) => {
      if (view === "treemap") renderTreemap(node);
      else renderOthers(view, node);
    };
    const clearOthers = hooks.clearViews;
    hooks.clearViews = () => {
      clearOthers();
      discardCells();
      orderState.clear();
      menu.close();
    };
    hooks.autoExpand = autoExpandView;
  }

  /** Listens to the map, the keyboard and the window, and builds the view-bar controls. */
  function wire() {
    const pane = map();
    pane.addEventListener("pointerdown", onPointerDown);
    pane.addEventListener("click", onClick);
    pane.addEventListener("dblclick", onDoubleClick);
    pane.addEventListener("contextmenu", onContextMenu);
    pane.addEventListener("mousemove", onMouseMove);
    pane.addEventListener("mouseleave", hideTip);
    // The map takes the keyboard focus (Tab reaches it); the selection marks the cell the
    // keys act on.
    pane.tabIndex = 0;
    pane.setAttribute("role", "application");
    pane.setAttribute("aria-label", dlText("方块视图"));
    pane.addEventListener("keydown", onMapKeyDown);
    pane.addEventListener("focus", onMapFocus);
    document.addEventListener("keydown", onKeyDown);
    window.addEventListener("resize", onResize);
    buildExpandControls();
    menu.wire();
  }

  install();

  return {
    renderTreemap,
    navigate,
    goUp,
    discardCells,
    drillExpand,
    autoExpandView,
    applyExpandSettings,
    openContextMenu: menu.open,
    closeContextMenu: menu.close,
    wire,
  };
}
