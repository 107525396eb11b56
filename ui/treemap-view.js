// The treemap as drawn: the cells are painted on one canvas (treemap-paint.js) and kept by key
// from render to render, so that a cell that moves or resizes glides to its new place. The
// largest cells, the expanded ones and the selection also have a transparent element each,
// which the browser's focus, accessibility and automation know them by; the pointer finds a
// cell by its place. Also the mouse and keys of the map, navigation, the automatic expansion
// with its view-bar controls and the hover tooltip. The geometry is treemap.js's.

import { createContextMenu } from "./context-menu.js";
import { queuePriority } from "./feed.js";
import { fmt } from "./format.js";
import { LANGUAGE_CHANGE, dlText } from "./i18n.js";
import { MOVED_ICON } from "./migrate-history.js";
import { alOf, el, hooks, make, markDirty, movedOf, nodeOf, state, style } from "./state.js";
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
import { LABEL_MIN_H, LABEL_MIN_W, TITLE_H, createTreemapPainter } from "./treemap-paint.js";

/** @typedef {import("./store.js").StoreNode} StoreNode */
/** @typedef {import("./treemap.js").CellBox} CellBox */
/** @typedef {import("./treemap-paint.js").CellLook} CellLook */

/**
 * A drawn cell: where it is going, where it came from, and what it shows.
 * @typedef {object} Cell
 * @property {CellBox} box
 * @property {CellLook} look
 * @property {string} cls the classes its element carries
 * @property {number} l target left (px, in the pane)
 * @property {number} t target top
 * @property {number} w target width
 * @property {number} h target height
 * @property {number[]} from geometry the glide started from [l, t, w, h]
 * @property {number} t0 when the glide started; 0 when not gliding
 * @property {number} born when it starts to fade in; 0 when it needs no fade of its own
 * @property {number} seen render in which it was last drawn
 * @property {number} goneAt render in which it started to fade out, 0 while shown
 * @property {number} goneTime when it started to fade out
 * @property {Proxy | null} proxy its element, if it has one
 * @property {number[] | null} drawn how the canvas shows it: left, top, width, height, opacity
 *   and hovered (1), as stateOf gives
 * @property {string} drawnShape its look's shape when it was painted
 * @property {string} drawnText its label when it was painted
 */

/**
 * A cell's element and what it carries.
 * @typedef {object} Proxy
 * @property {HTMLDivElement} el
 * @property {number[]} at left, top, width, height and depth written
 * @property {string} cls
 * @property {string} label
 * @property {string} role
 * @property {string} path
 * @property {string} restOf
 * @property {boolean} sel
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

/** How long a cell takes to fade in or out. */
const FADE_MS = 400;
/** A cell that faded out is forgotten after this long. */
const FADE_OUT_MS = 450;
/** A new cell shows nothing for a moment, then fades in. */
const FADE_IN_DELAY_MS = 40;
const RESIZE_MS = 180;
/** How long a cell takes to move and resize to its new place. */
const GLIDE_MS = 350;
/** Moves up to this many pixels are made at once. */
const NUDGE_PX = 2;
/** Time between frames while only counting labels pulse. */
const PULSE_FRAME_MS = 80;
/**
 * Most cells with an element of their own: each costs the style engine a little at every
 * render, and past a few hundred the cells are too small to be told apart by name anyway.
 */
const PROXY_LIMIT = 200;
/** Side (px) of the squares the canvas is divided into to tell what to paint again. */
const TILE = 32;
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
 * Progress of a fade, easing in and out.
 * @param {number} p elapsed share of the fade
 */
function fadeEase(p) {
  const q = Math.min(1, Math.max(0, p));
  return q * q * (3 - 2 * q);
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
   * What a cell shows for its box, and the classes its element carries.
   * @param {CellBox} box
   * @param {number} w drawn width
   * @param {number} h drawn height
   * @returns {{ look: CellLook, cls: string }}
   */
  function lookOf(box, w, h) {
    const node = box.node;
    const wide = box.w > 180 && box.h > 50;
    /** @type {CellLook} */
    const look = {
      kind: box.kind,
      bg: "",
      nm: "",
      sz: "",
      big: false,
      expanded: false,
      counting: false,
      indent: 0,
      label: false,
      shape: "",
    };
    let cls = "cell ";
    switch (box.kind) {
      case "agg":
        cls += "agg";
        look.bg = REST_COLOR;
        look.nm = dlText("… 剩余") + box.restCount + restKind(box);
        break;
      case "counting":
        look.big = box.w > 160 && box.h > 56;
        cls += "cnt" + (look.big ? " big" : "");
        look.bg = COUNTING_COLOR;
        look.nm = dlText("⟳ 统计中…");
        break;
      case "rest":
        look.big = wide;
        cls += "rest" + (look.big ? " big" : "");
        look.bg = OTHER_FILES_COLOR;
        look.nm = dlText(REST_NAME);
        look.sz = "  " + fmt(box.size);
        break;
      default:
        cls += box.kind;
        look.bg = box.kind === "file" ? FILE_COLOR : paletteColor(box.color);
        look.nm = movedOf(node) ? MOVED_ICON + " " + node.n : node.n;
        look.sz = "  " + fmt(box.size) + (box.expanded ? " ▾" : "");
        if (box.expanded) {
          cls += " expanded";
          look.expanded = true;
          look.indent = 4 + 12 * box.depth;
        } else if (wide) {
          cls += " big";
          look.big = true;
        }
        if (!node.done) {
          cls += " counting";
          look.counting = true;
        }
    }
    if (box.key === selKey) cls += " sel";
    // A label that cannot be read is not drawn either.
    look.label = w >= LABEL_MIN_W && h >= LABEL_MIN_H;
    look.shape = `${look.kind}|${look.bg}|${look.big}|${look.expanded}|${look.counting}|${look.indent}|${look.label}`;
    return { look, cls };
  }

  /**
   * Brings a cell to its box: a new one is put there, a drawn one glides there.
   * @param {Cell} c
   * @param {CellBox} box
   * @param {number} now
   */
  function updateCell(c, box, now) {
    c.box = box;
    // Whole pixels, with a gap of two between neighbours.
    const l = Math.round(box.x);
    const t = Math.round(box.y);
    const w = Math.max(0, Math.round(box.x + box.w) - l - 2);
    const h = Math.max(0, Math.round(box.y + box.h) - t - 2);
    const { look, cls } = lookOf(box, w, h);
    c.look = look;
    c.cls = cls;
    if (l === c.l && t === c.t && w === c.w && h === c.h) return;
    const from = shownGeometry(c, now);
    c.l = l;
    c.t = t;
    c.w = w;
    c.h = h;
    // A step of a pixel or two shows no motion: it is made at once.
    const step = Math.max(
      Math.abs(from[0] - l),
      Math.abs(from[1] - t),
      Math.abs(from[2] - w),
      Math.abs(from[3] - h),
    );
    if (Number.isNaN(step) || step <= NUDGE_PX) {
      c.t0 = 0;
      return;
    }
    c.from = from;
    c.t0 = now;
  }

  /**
   * Where a cell is shown now: on its way, or at its target.
   * @param {Cell} c
   * @param {number} now
   */
  function shownGeometry(c, now) {
    if (!c.t0) return [c.l, c.t, c.w, c.h];
    const e = glideEase((now - c.t0) / GLIDE_MS);
    const f = c.from;
    const at = (/** @type {number} */ a, /** @type {number} */ b) => Math.round(a + (b - a) * e);
    return [at(f[0], c.l), at(f[1], c.t), at(f[2], c.w), at(f[3], c.h)];
  }

  /**
   * How opaque a cell is now: fading in after it appeared, fading out once gone.
   * @param {Cell} c
   * @param {number} now
   */
  function opacity(c, now) {
    if (c.goneAt) return 1 - fadeEase((now - c.goneTime) / FADE_MS);
    if (!c.born) return 1;
    return fadeEase((now - c.born) / FADE_MS);
  }

  // ---- the canvas and its frames ----

  /** @type {HTMLCanvasElement | null} */
  let canvas = null;
  const painter = createTreemapPainter();
  /** The cells in painting order (parents before their children), rebuilt at each render. */
  /** @type {Cell[]} */
  let order = [];
  let hoverKey = "";
  let frameRequest = 0;
  /** @type {ReturnType<typeof setTimeout> | null} */
  let slowFrame = null;
  /** The canvas's size as last painted, [width, height, pixel ratio]. */
  let canvasSize = [0, 0, 0];
  /** The whole canvas must be painted afresh (another directory was shown, or a resize). */
  let paintAll = true;
  /** Dirty tiles of the canvas in this paint. */
  let tiles = new Uint8Array(0);
  let tileCols = 0;
  let tileRows = 0;
  /** Areas where cells were dropped since the last paint (their fade ended). @type {number[][]} */
  let vacated = [];

  function canvasOf() {
    if (!canvas) {
      canvas = /** @type {HTMLCanvasElement} */ (make("canvas", "tm-canvas"));
      canvas.setAttribute("aria-hidden", "true");
    }
    if (canvas.parentNode !== map()) map().prepend(canvas);
    return canvas;
  }

  /** Colours and faces the stylesheet gives the map (read once: asking costs a style pass). */
  function theme() {
    const css = getComputedStyle(map());
    return {
      font: css.fontFamily,
      mono: css.getPropertyValue("--mono").trim() || "monospace",
      amber: css.getPropertyValue("--amber").trim() || "#ffd479",
      accent: css.getPropertyValue("--accent").trim() || "#4cc2ff",
    };
  }
  /** @type {ReturnType<typeof theme> | null} */
  let themeNow = null;

  /** @param {Cell} c */
  const inMotion = (c) => c.t0 !== 0 || c.born !== 0 || c.goneAt !== 0;
  /** @param {Cell} c */
  const pulses = (c) => c.look.counting || c.look.kind === "counting";

  /**
   * Paints the cells as they are at this moment: only the parts of the canvas where something
   * changed (a cell moved, faded, pulsed or shows another label), unless that is most of it.
   * Says what is still in motion.
   * @param {number} now
   * @returns {"still" | "moving" | "pulsing"}
   */
  function paint(now) {
    const pane = map();
    const target = canvasOf();
    const w = pane.clientWidth;
    const h = pane.clientHeight;
    // Another view is shown: nothing to paint until the map comes back (with a render).
    if (!w) return "still";
    themeNow ??= theme();
    let moving = false;
    let pulsing = false;
    let faded = false;
    for (const c of order) {
      if (c.goneAt && now - c.goneTime >= FADE_OUT_MS) faded = true;
      if (c.t0 && now - c.t0 >= GLIDE_MS) c.t0 = 0;
      if (c.born && now - c.born >= FADE_MS) c.born = 0;
      moving ||= inMotion(c);
      pulsing ||= pulses(c);
    }
    if (faded) dropFaded(now);
    const ratio = window.devicePixelRatio || 1;
    if (canvasSize[0] !== w || canvasSize[1] !== h || canvasSize[2] !== ratio) {
      canvasSize = [w, h, ratio];
      paintAll = true;
    }
    /** @type {number[][]} */
    const states = [];
    const areas = paintAll ? null : dirtyAreas(now, w, h, states);
    if (areas === null || areas.length) {
      painter.begin(target, w, h, themeNow, now, areas);
      for (let i = 0; i < order.length; i++) {
        const c = order[i];
        const g = states[i] ?? stateOf(c, now);
        if (areas && !overDirtyTile(g)) continue;
        painter.cell(c.look, g[0], g[1], g[2], g[3], g[4], g[5] === 1);
        c.drawn = g;
        c.drawnShape = c.look.shape;
        c.drawnText = c.look.nm + c.look.sz;
      }
      painter.end();
    }
    paintAll = false;
    vacated = [];
    followSelection(now);
    return moving ? "moving" : pulsing ? "pulsing" : "still";
  }

  /**
   * How a cell is to be painted now: [left, top, width, height, opacity, hovered].
   * @param {Cell} c
   * @param {number} now
   */
  function stateOf(c, now) {
    const g = shownGeometry(c, now);
    g.push(opacity(c, now), c.box.key === hoverKey ? 1 : 0);
    return g;
  }

  /**
   * Height of the top part of a cell that its label and spinner take.
   * @param {CellLook} look
   */
  function labelLine(look) {
    if (look.expanded) return TITLE_H;
    if (look.kind === "counting") return 40;
    return look.big ? 30 : 22;
  }

  /**
   * Marks the tiles under the parts of the canvas to paint again, and returns them as
   * areas to clip to ([] for none), or null when so much changed that all is painted.
   * @param {number} now
   * @param {number} w
   * @param {number} h
   * @param {number[][]} states filled with each cell's state, in painting order
   */
  function dirtyAreas(now, w, h, states) {
    tileCols = Math.ceil(w / TILE);
    tileRows = Math.ceil(h / TILE);
    if (tiles.length !== tileCols * tileRows) tiles = new Uint8Array(tileCols * tileRows);
    else tiles.fill(0);
    for (const r of vacated) markTiles(r);
    for (const c of order) {
      const g = stateOf(c, now);
      states.push(g);
      const d = c.drawn;
      if (!d || c.drawnShape !== c.look.shape || g.some((v, i) => v !== d[i])) {
        if (d) markTiles(d);
        markTiles(g);
      } else if (pulses(c) || c.drawnText !== c.look.nm + c.look.sz) {
        // Only the label changed (or pulses, with the spinner): the cell's top line.
        markTiles([g[0], g[1], g[2], Math.min(g[3], labelLine(c.look))]);
      }
    }
    let dirty = 0;
    for (const t of tiles) dirty += t;
    if (dirty > tiles.length / 2) return null;
    /** @type {number[][]} */
    const areas = [];
    // Runs of dirty tiles along each row, as few rectangles as that gives.
    for (let row = 0; row < tileRows; row++) {
      let start = -1;
      for (let col = 0; col <= tileCols; col++) {
        const on = col < tileCols && tiles[row * tileCols + col] === 1;
        if (on && start < 0) start = col;
        if (!on && start >= 0) {
          areas.push([start * TILE, row * TILE, (col - start) * TILE, TILE]);
          start = -1;
        }
      }
    }
    return areas;
  }

  /**
   * @param {number[]} r left, top, width, height
   */
  function markTiles(r) {
    const c0 = Math.max(0, Math.floor(r[0] / TILE));
    const c1 = Math.min(tileCols - 1, Math.floor((r[0] + r[2]) / TILE));
    const r0 = Math.max(0, Math.floor(r[1] / TILE));
    const r1 = Math.min(tileRows - 1, Math.floor((r[1] + r[3]) / TILE));
    for (let row = r0; row <= r1; row++) tiles.fill(1, row * tileCols + c0, row * tileCols + c1 + 1);
  }

  /**
   * Whether any tile under a box is to be painted again.
   * @param {number[]} r left, top, width, height
   */
  function overDirtyTile(r) {
    const c0 = Math.max(0, Math.floor(r[0] / TILE));
    const c1 = Math.min(tileCols - 1, Math.floor((r[0] + r[2]) / TILE));
    const r0 = Math.max(0, Math.floor(r[1] / TILE));
    const r1 = Math.min(tileRows - 1, Math.floor((r[1] + r[3]) / TILE));
    for (let row = r0; row <= r1; row++) {
      for (let i = row * tileCols + c0; i <= row * tileCols + c1; i++) if (tiles[i]) return true;
    }
    return false;
  }

  /**
   * Forgets the cells whose fade has ended.
   * @param {number} now
   */
  function dropFaded(now) {
    /** @param {Cell} c */
    const keep = (c) => {
      if (!c.goneAt || now - c.goneTime < FADE_OUT_MS) return true;
      if (c.drawn) vacated.push(c.drawn);
      if (cells.get(c.box.key) === c) cells.delete(c.box.key);
      releaseProxy(c);
      return false;
    };
    order = order.filter(keep);
  }

  /** Paints now and keeps painting while anything moves, pulses or fades. */
  function paintAndSchedule() {
    cancelFrames();
    schedule(paint(performance.now()));
  }

  /** @param {"still" | "moving" | "pulsing"} motion */
  function schedule(motion) {
    if (motion === "moving") frameRequest = requestAnimationFrame(onFrame);
    // A pulse and a spinner read well at a dozen frames a second, and cost far less.
    else if (motion === "pulsing") {
      slowFrame = setTimeout(() => {
        slowFrame = null;
        frameRequest = requestAnimationFrame(onFrame);
      }, PULSE_FRAME_MS);
    }
  }

  /** @param {number} now */
  function onFrame(now) {
    frameRequest = 0;
    schedule(paint(now));
  }

  function cancelFrames() {
    if (frameRequest) cancelAnimationFrame(frameRequest);
    if (slowFrame) clearTimeout(slowFrame);
    frameRequest = 0;
    slowFrame = null;
  }

  /** Repaints at the next frame (hover, focus), unless one is due anyway. */
  function repaintSoon() {
    if (frameRequest) return;
    if (slowFrame) clearTimeout(slowFrame);
    slowFrame = null;
    frameRequest = requestAnimationFrame(onFrame);
  }

  // ---- elements for the cells that matter ----

  /** Unused elements, kept for the next cells that need one. @type {Proxy[]} */
  const spareProxies = [];
  /** @type {ReturnType<typeof setTimeout> | null} */
  let proxyTimer = null;

  /**
   * Gives the largest labelled cells, the expanded ones and the selection their element;
   * takes it from the others.
   */
  function assignProxies() {
    /** @type {Cell[]} */
    const want = [];
    /** @type {Cell[]} */
    const rest = [];
    for (const c of order) {
      if (c.goneAt) continue;
      if (c.box.key === selKey || c.look.expanded) want.push(c);
      else if (c.look.label) rest.push(c);
    }
    if (want.length + rest.length > PROXY_LIMIT) {
      rest.sort((a, b) => b.w * b.h - a.w * a.h);
      rest.length = Math.max(0, PROXY_LIMIT - want.length);
    }
    const chosen = new Set([...want, ...rest]);
    for (const c of order) {
      if (!chosen.has(c) && !c.goneAt) releaseProxy(c);
    }
    const frag = document.createDocumentFragment();
    for (const c of chosen) {
      if (!c.proxy) {
        c.proxy = spareProxies.pop() ?? newProxy();
        frag.append(c.proxy.el);
      }
      writeProxy(c, c.l, c.t, c.w, c.h);
    }
    map().append(frag);
  }

  /** @returns {Proxy} */
  function newProxy() {
    return {
      el: /** @type {HTMLDivElement} */ (make("div")),
      at: [NaN, NaN, NaN, NaN, NaN],
      cls: "",
      label: "",
      role: "",
      path: "",
      restOf: "",
      sel: false,
    };
  }

  /**
   * Brings a cell's element to its state, writing only what differs from what it carries:
   * each write makes the engine restyle the element.
   * @param {Cell} c
   * @param {number} l
   * @param {number} t
   * @param {number} w
   * @param {number} h
   */
  function writeProxy(c, l, t, w, h) {
    const p = /** @type {Proxy} */ (c.proxy);
    const e = p.el;
    const st = e.style;
    const cls = c.goneAt ? c.cls + " gone" : c.cls;
    if (p.cls !== cls) e.className = p.cls = cls;
    const at = p.at;
    if (at[0] !== l) st.left = (at[0] = l) + "px";
    if (at[1] !== t) st.top = (at[1] = t) + "px";
    if (at[2] !== w) st.width = (at[2] = w) + "px";
    if (at[3] !== h) st.height = (at[3] = h) + "px";
    if (at[4] !== c.box.depth) st.zIndex = String((at[4] = c.box.depth) + 1);
    const box = c.box;
    const path = box.kind === "dir" || box.kind === "file" ? box.node.p : "";
    // A rest cell is no path of its own: it names the directory whose files it stands for.
    const restOf = box.kind === "rest" ? box.node.p : "";
    if (p.path !== path) {
      if ((p.path = path)) e.dataset.path = path;
      else delete e.dataset.path;
    }
    if (p.restOf !== restOf) {
      if ((p.restOf = restOf)) e.dataset.restOf = restOf;
      else delete e.dataset.restOf;
    }
    // Named by its whole label, however much of it the cell has room for.
    const label = c.look.nm + c.look.sz;
    if (p.label !== label) e.setAttribute("aria-label", (p.label = label));
    const role = box.kind === "agg" || box.kind === "counting" ? "img" : "button";
    if (p.role !== role) e.setAttribute("role", (p.role = role));
    const sel = box.key === selKey;
    if (p.sel !== sel) {
      if ((p.sel = sel)) e.id = "tm-sel";
      else e.removeAttribute("id");
    }
  }

  /** @param {Cell} c */
  function releaseProxy(c) {
    if (!c.proxy) return;
    c.proxy.el.remove();
    spareProxies.push(c.proxy);
    c.proxy = null;
  }

  /**
   * The selection's element follows its cell while it glides, since it draws the ring.
   * @param {number} now
   */
  function followSelection(now) {
    const c = cells.get(selKey);
    if (!c?.proxy || c.goneAt) return;
    const g = shownGeometry(c, now);
    writeProxy(c, g[0], g[1], g[2], g[3]);
  }

  /** Forgets every drawn cell at once (another directory is shown). */
  function discardCells() {
    cancelFrames();
    // Their elements are kept for the next directory's cells.
    for (const c of order) releaseProxy(c);
    cells.clear();
    order = [];
    paintAll = true;
    vacated = [];
    hoverKey = "";
    map().replaceChildren(canvasOf());
    // A render usually follows at once and paints; if none does, the next frame clears.
    repaintSoon();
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
    const now = performance.now();
    // Nothing drawn yet (another directory, a first render): one fade for the whole pane
    // costs far less than one per cell.
    const wholesale = cells.size === 0 && boxes.length > 0;
    /** @type {Cell[]} */
    const next = [];
    for (const box of boxes) {
      let c = cells.get(box.key);
      if (!c) {
        c = newCell(box, wholesale ? 0 : now + FADE_IN_DELAY_MS);
        cells.set(box.key, c);
      } else if (c.goneAt) {
        c.goneAt = 0;
      }
      c.seen = gen;
      updateCell(c, box, now);
      next.push(c);
    }
    // Leaving cells fade out where they are, under the ones that stay.
    /** @type {Cell[]} */
    const leaving = [];
    for (const c of order) {
      if (c.seen === gen) continue;
      if (!c.goneAt) {
        c.goneAt = gen;
        c.goneTime = now;
      }
      leaving.push(c);
    }
    order = [...leaving, ...next].sort((a, b) => a.box.depth - b.box.depth);
    for (const c of leaving) if (c.proxy) writeProxy(c, c.l, c.t, c.w, c.h);
    paintAndSchedule();
    // The elements follow the picture: nobody sees them, and the frame should not wait.
    if (!proxyTimer) {
      proxyTimer = setTimeout(() => {
        proxyTimer = null;
        assignProxies();
      }, 0);
    }
    if (wholesale) {
      pane.animate([{ opacity: 0 }, { opacity: 1 }], {
        duration: 400,
        delay: 40,
        easing: "ease",
        fill: "backwards",
      });
    }
    if (tipKey) {
      const c = cells.get(tipKey);
      if (c && !c.goneAt) fillTip(c.box);
      else hideTip();
    }
  }

  /**
   * @param {CellBox} box
   * @param {number} born
   * @returns {Cell}
   */
  function newCell(box, born) {
    return {
      box,
      look: lookOf(box, 0, 0).look,
      cls: "",
      l: NaN,
      t: NaN,
      w: NaN,
      h: NaN,
      from: [0, 0, 0, 0],
      t0: 0,
      born,
      seen: 0,
      goneAt: 0,
      goneTime: 0,
      proxy: null,
      drawn: null,
      drawnShape: "",
      drawnText: "",
    };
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
      const moved = movedOf(node);
      lines.push(make("div", "tip-path", moved ? MOVED_ICON + " " + node.p : node.p));
      if (moved) lines.push(make("div", "tip-moved", "→ " + moved.dest));
      const sizeLine = make("div");
      let rest = "";
      // A file's allocated size only where it tells something (sparse, compressed, cloud).
      if (!node.f || alOf(node) !== node.s) rest += dlText(" · 占用 ") + fmt(alOf(node));
      rest += shareText(box);
      if (node.cloud) rest += dlText(" ☁ 云端占位");
      if (node.dup) rest += dlText(" ⛓ 硬链接副本（已在他处计数）");
      if (moved) rest += dlText(style.words.movedKind);
      else rest += node.f ? dlText(" · 文件") : dlText(" · 目录 · 单击展开/收起 · 双击进入");
      sizeLine.append(make("b", "", fmt(node.s)), rest);
      lines.push(sizeLine);
      if (node.denied) lines.push(make("div", "tip-warn", dlText("⛔ 无权限：体积只含已读到的部分")));
      if (!node.done) lines.push(make("div", "tip-counting", dlText("counting...")));
      const hint = moved
        ? dlText("撤销迁移或更多操作")
        : node.f
          ? dlText("打开所在文件夹")
          : dlText("更多操作");
      lines.push(make("div", "tip-hint", dlText("右键：") + hint));
    }
    tip().replaceChildren(...lines);
  }

  function onMouseLeave() {
    hideTip();
    if (!hoverKey) return;
    hoverKey = "";
    repaintSoon();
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
    const c = cellAt(ev);
    const key = c ? c.box.key : "";
    if (key !== hoverKey) {
      hoverKey = key;
      map().style.cursor = c && c.box.kind !== "agg" ? "pointer" : "";
      repaintSoon();
    }
    if (!c) {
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
   * The cell under the pointer: the innermost one whose place holds the point. Places are
   * where cells are going, so that a click during a glide acts on what settles there. Fading
   * cells and the placeholders of counting directories take no events.
   * @param {{ clientX: number, clientY: number }} ev
   */
  function cellAt(ev) {
    const r = map().getBoundingClientRect();
    const x = ev.clientX - r.left;
    const y = ev.clientY - r.top;
    /** @type {Cell | null} */
    let hit = null;
    for (const c of order) {
      if (c.goneAt || c.box.kind === "counting") continue;
      if (x < c.l || y < c.t || x >= c.l + c.w || y >= c.t + c.h) continue;
      if (!hit || c.box.depth >= hit.box.depth) hit = c;
    }
    return hit;
  }

  /**
   * A cell's place on the screen.
   * @param {Cell} c
   */
  function screenRect(c) {
    const r = map().getBoundingClientRect();
    return { left: r.left + c.l, top: r.top + c.t, width: c.w, height: c.h };
  }

  /** @param {PointerEvent} ev */
  function onPointerDown(ev) {
    downOnBackground = !cellAt(ev);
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
    const c = cellAt(ev);
    if (!c) {
      // Cells move during a scan: a press that began on a cell must not go up.
      if (downOnBackground && ev.detail < 2) goUp();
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
    const c = cellAt(ev);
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
    if (old) restyle(old);
    const c = cells.get(key);
    if (!c) return;
    restyle(c);
    assignProxies();
    map().setAttribute("aria-activedescendant", "tm-sel");
    if (byKeyboard) {
      const r = screenRect(c);
      if (c.box.kind === "counting") hideTip();
      else {
        tipKey = key;
        fillTip(c.box);
        tip().hidden = false;
        placeTip(r.left + 6, r.top + Math.min(r.height, 24));
      }
    }
  }

  /**
   * Takes a cell's look afresh (its selection changed).
   * @param {Cell} c
   */
  function restyle(c) {
    const { look, cls } = lookOf(c.box, c.w, c.h);
    c.look = look;
    c.cls = cls;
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
      const r = screenRect(c);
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
    const r = screenRect(c);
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
    pane.addEventListener("mouseleave", onMouseLeave);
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
    // Built once, so it follows a change of language by being built again.
    window.addEventListener(LANGUAGE_CHANGE, buildExpandControls);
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
