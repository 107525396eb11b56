// Paints treemap cells onto a canvas. Thousands of cells as elements cost the style and layout
// engine tens of milliseconds per render; as paths on one canvas they cost a few. The look
// follows the stylesheet's colours and fonts: what treemap-view.js decides, this draws.

/**
 * What a cell shows, decided once per render.
 * @typedef {object} CellLook
 * @property {"dir" | "file" | "agg" | "counting" | "rest"} kind ("counting" is the placeholder
 *   of a directory whose children are still being counted)
 * @property {string} bg
 * @property {string} nm the label's name (or whole text)
 * @property {string} sz the label's size
 * @property {boolean} label room enough for the label to be drawn
 * @property {string} shape all of the above but the label's text in one text, to tell a
 *   changed body from a changed label
 * @property {boolean} big room for the larger label and the sheen
 * @property {boolean} expanded drawn as a frame with a title bar
 * @property {boolean} counting a directory still being counted: amber label and a spinner
 * @property {number} indent left padding of an expanded cell's title
 */

/** @typedef {{ font: string, mono: string, amber: string, accent: string }} Theme */

/** Height of an expanded cell's title bar. */
export const TITLE_H = 17;
/** Room a label needs to be readable; smaller cells show none. */
export const LABEL_MIN_W = 24;
export const LABEL_MIN_H = 13;

const RADIUS = 6;
/** Cells narrower or lower than this (px) get square corners. */
const ROUND_MIN = 28;
const RIM = "rgb(255 255 255 / 9%)";
const RIM_HOVER = "rgb(255 255 255 / 55%)";
const TITLE_SHADE = "rgb(0 0 0 / 24%)";
const EXPANDED_HOVER = "rgb(76 194 255 / 25%)";
const TEXT_SHADOW = "rgb(0 0 0 / 40%)";
const AGG_TEXT = "#c9ced6";
const REST_TEXT = "#d5dae2";
const SPIN_RING = "rgb(255 212 121 / 30%)";
const PULSE_MS = 2400;
const SPIN_MS = 900;
/** A font's cached advances are dropped past this many characters (CJK names bring many). */
const CACHE_LIMIT = 20000;

/**
 * A hatching tile for a pattern fill.
 * @param {number} period
 * @param {number} band
 * @param {string} color
 * @param {boolean} rising 45° (rest cells) rather than 135° (aggregates)
 */
function hatchTile(period, band, color, rising) {
  const tile = document.createElement("canvas");
  tile.width = tile.height = period;
  const g = /** @type {CanvasRenderingContext2D} */ (tile.getContext("2d"));
  g.strokeStyle = color;
  g.lineWidth = band / Math.SQRT2;
  // Three strokes so the band runs on across the tile's corners.
  for (const o of [-period, 0, period]) {
    g.beginPath();
    if (rising) {
      g.moveTo(o, period);
      g.lineTo(o + period, 0);
    } else {
      g.moveTo(o, 0);
      g.lineTo(o + period, period);
    }
    g.stroke();
  }
  return tile;
}

/**
 * How opaque a counting label is now: it fades to 42 % and back, easing, every 2.4 s.
 * @param {number} now
 */
function pulseAlpha(now) {
  const phase = (now % PULSE_MS) / PULSE_MS;
  return 1 - 0.58 * (0.5 - 0.5 * Math.cos(2 * Math.PI * phase));
}

/**
 * A label waiting for the text pass.
 * @typedef {object} Label
 * @property {string} name
 * @property {string} size
 * @property {string} nameFont
 * @property {string} sizeFont
 * @property {string} color
 * @property {number} x
 * @property {number} y baseline
 * @property {number} nameW
 * @property {number} alpha
 * @property {boolean} shadow
 */

/** Paints cells onto a canvas, keeping what it measured from paint to paint. */
export function createTreemapPainter() {
  /** The context painted now. @type {CanvasRenderingContext2D} */
  let ctx = /** @type {any} */ (null);
  let ratio = 1;
  /** @type {CanvasPattern | null} */
  let aggHatch = null;
  /** @type {CanvasPattern | null} */
  let restHatch = null;
  /**
   * Advance widths by font and character. Labels are measured by summing them: measuring
   * each label whole, and again for each way to shorten it, cost more than the drawing.
   * @type {Map<string, Map<string, number>>}
   */
  const advances = new Map();
  /** Labels of this paint, drawn after every cell so that the fonts change rarely. @type {Label[]} */
  const labels = [];
  /** @type {Theme} */
  let theme = { font: "sans-serif", mono: "monospace", amber: "#ffd479", accent: "#4cc2ff" };
  let now = 0;
  let clipped = false;
  // The context's state as last set: setting a colour costs a parse even when it is the same.
  /** @type {string | CanvasPattern | CanvasGradient} */
  let fillNow = "";
  let strokeNow = "";
  let lineNow = 0;
  let alphaNow = 1;

  /** @param {string | CanvasPattern | CanvasGradient} v */
  function fill(v) {
    if (v !== fillNow) ctx.fillStyle = fillNow = v;
  }
  /** @param {string} v */
  function stroke(v) {
    if (v !== strokeNow) ctx.strokeStyle = strokeNow = v;
  }
  /** @param {number} v */
  function line(v) {
    if (v !== lineNow) ctx.lineWidth = lineNow = v;
  }
  /** @param {number} v */
  function alpha(v) {
    if (v !== alphaNow) ctx.globalAlpha = alphaNow = v;
  }

  /**
   * Starts painting onto a canvas: sizes it to the pane (in device pixels) and clears it, or
   * only the given areas, to which the painting is then confined.
   * @param {HTMLCanvasElement} canvas
   * @param {number} w css pixels
   * @param {number} h
   * @param {Theme} look colours and faces of the stylesheet
   * @param {number} at the moment painted (for the pulse and the spinner)
   * @param {number[][] | null} areas [left, top, width, height] each; null for all
   */
  function begin(canvas, w, h, look, at, areas) {
    ctx = /** @type {CanvasRenderingContext2D} */ (canvas.getContext("2d"));
    ratio = window.devicePixelRatio || 1;
    const pw = Math.round(w * ratio);
    const ph = Math.round(h * ratio);
    if (canvas.width !== pw || canvas.height !== ph) {
      canvas.width = pw;
      canvas.height = ph;
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    clipped = areas !== null;
    if (areas) {
      ctx.save();
      ctx.beginPath();
      for (const a of areas) ctx.rect(a[0], a[1], a[2], a[3]);
      ctx.clip();
    }
    ctx.clearRect(0, 0, w, h);
    // One baseline for the name and the size: their faces differ, and so do their middles.
    ctx.textBaseline = "alphabetic";
    // Another canvas, or a resize that reset this one: forget what was set.
    ctx.globalAlpha = alphaNow = 1;
    fillNow = strokeNow = "";
    lineNow = 0;
    if (!aggHatch) {
      aggHatch = ctx.createPattern(hatchTile(12, 6, "rgb(255 255 255 / 3%)", false), "repeat");
      restHatch = ctx.createPattern(hatchTile(9, 4, "rgb(255 255 255 / 7%)", true), "repeat");
    }
    theme = look;
    now = at;
    labels.length = 0;
  }

  /** @param {string} font */
  function advancesOf(font) {
    let m = advances.get(font);
    if (!m) {
      m = new Map();
      advances.set(font, m);
    }
    return m;
  }

  /**
   * The text as it fits into room (px), whole or cut with an ellipsis ("" when not even one
   * character fits), and its width.
   * @param {string} font
   * @param {string} text
   * @param {number} room
   * @returns {[string, number]}
   */
  function fit(font, text, room) {
    const m = advancesOf(font);
    if (m.size > CACHE_LIMIT) m.clear();
    let width = 0;
    let cutAt = -1;
    let cutWidth = 0;
    const ellipsis = advance(m, font, "…");
    let i = 0;
    for (const ch of text) {
      const a = advance(m, font, ch);
      if (cutAt < 0 && width + a + ellipsis > room) {
        cutAt = i;
        cutWidth = width;
      }
      width += a;
      if (width > room) {
        if (cutAt <= 0) return ["", 0];
        return [text.slice(0, cutAt) + "…", cutWidth + ellipsis];
      }
      i += ch.length;
    }
    return [text, width];
  }

  /**
   * @param {Map<string, number>} m
   * @param {string} font
   * @param {string} ch
   */
  function advance(m, font, ch) {
    let a = m.get(ch);
    if (a === undefined) {
      ctx.font = font;
      a = ctx.measureText(ch).width;
      m.set(ch, a);
    }
    return a;
  }

  /**
   * @param {number} x
   * @param {number} y
   * @param {number} w
   * @param {number} h
   * @param {number} inset
   */
  function roundPath(x, y, w, h, inset) {
    const r = Math.max(0, Math.min(RADIUS - inset, w / 2 - inset, h / 2 - inset));
    ctx.beginPath();
    ctx.roundRect(x + inset, y + inset, w - 2 * inset, h - 2 * inset, r);
  }

  /**
   * The spinner of a directory still being counted, in the cell's top right corner.
   * @param {number} x
   * @param {number} y
   * @param {number} w
   * @param {boolean} expanded
   */
  function spinner(x, y, w, expanded) {
    const cx = x + w - 9;
    const cy = y + (expanded ? 7 : 9);
    const a = ((now % SPIN_MS) / SPIN_MS) * 2 * Math.PI;
    line(1.5);
    stroke(SPIN_RING);
    ctx.beginPath();
    ctx.arc(cx, cy, 3.25, 0, 2 * Math.PI);
    ctx.stroke();
    stroke(theme.amber);
    ctx.beginPath();
    ctx.arc(cx, cy, 3.25, a - Math.PI * 0.75, a - Math.PI * 0.25);
    ctx.stroke();
  }

  /**
   * Places a cell's label: the name in the cell's weight, then the size in the monospaced
   * face, cut to the room there is (the name first, as a single line of text would be).
   * @param {CellLook} look
   * @param {number} x
   * @param {number} y
   * @param {number} w
   * @param {number} h
   * @param {number} opacity
   */
  function placeLabel(look, x, y, w, h, opacity) {
    const kind = look.kind;
    const px = look.big ? 14 : 11;
    const weight = kind === "dir" ? 600 : 400;
    const nameFont = (kind === "rest" ? "italic " : "") + weight + " " + px + "px " + theme.font;
    let color = "#fff";
    if (kind === "agg") color = AGG_TEXT;
    else if (kind === "rest") color = REST_TEXT;
    else if (kind === "counting" || look.counting) color = theme.amber;

    let left;
    let right;
    let mid;
    if (look.expanded) {
      left = look.indent;
      right = 8;
      mid = TITLE_H / 2;
    } else if (kind === "counting") {
      left = right = 6;
      mid = look.big ? 18 + 9.5 : 2 + 7.5;
    } else {
      left = right = look.big ? 9 : 6;
      mid = look.big ? 6 + 9.5 : 3 + 7.5;
    }
    if (look.counting && kind !== "counting") right += 12;
    if (mid > h) return;
    const room = w - left - right;
    const [name, nameW] = fit(nameFont, look.nm, room);
    if (!name) return;
    const sizeFont = "400 " + px + "px " + theme.mono;
    const size = name === look.nm && look.sz ? fit(sizeFont, look.sz, room - nameW)[0] : "";
    const pulse = kind === "counting" || look.counting ? pulseAlpha(now) : 1;
    labels.push({
      name,
      size,
      nameFont,
      sizeFont,
      color,
      x: kind === "counting" ? x + Math.max(left, (w - nameW) / 2) : x + left,
      y: y + mid + Math.round(px * 0.36),
      nameW,
      alpha: opacity * pulse,
      shadow: (look.big && kind !== "rest") || look.expanded,
    });
  }

  /**
   * Paints a cell's body: its fill, pattern or sheen, title bar and rim.
   * @param {CellLook} look
   * @param {number} x css pixels in the pane
   * @param {number} y
   * @param {number} w
   * @param {number} h
   * @param {number} opacity 0–1, for cells fading in or out
   * @param {boolean} hovered
   */
  function body(look, x, y, w, h, opacity, hovered) {
    if (w <= 0 || h <= 0 || opacity <= 0) return;
    alpha(opacity);
    fill(look.bg);
    const hatch = look.kind === "agg" ? aggHatch : look.kind === "rest" ? restHatch : null;
    // Small cells are plain rectangles: a rounded path costs several times as much to fill,
    // and at that size the corners hardly show.
    if (w < ROUND_MIN || h < ROUND_MIN) {
      ctx.fillRect(x, y, w, h);
      if (hatch) {
        fill(hatch);
        ctx.fillRect(x, y, w, h);
      }
      if (look.expanded) {
        fill(TITLE_SHADE);
        ctx.fillRect(x, y, w, Math.min(h, TITLE_H));
      }
      if (w > 2 && h > 2) {
        line(1);
        stroke(hovered ? RIM_HOVER : look.expanded ? theme.accent : RIM);
        ctx.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
      }
    } else {
      roundPath(x, y, w, h, 0);
      ctx.fill();
      if (hatch) {
        fill(hatch);
        ctx.fill();
      } else if (look.big && !look.expanded) {
        // The sheen of the few large cells, at the stylesheet's 160°.
        const g = ctx.createLinearGradient(x + w * 0.33, y, x + w * 0.67, y + h);
        g.addColorStop(0, "rgb(255 255 255 / 13%)");
        g.addColorStop(0.45, "rgb(255 255 255 / 0%)");
        g.addColorStop(1, "rgb(0 0 0 / 14%)");
        fill(g);
        ctx.fill();
      }
      if (look.expanded) {
        // The title bar, rounded at the top like the cell.
        fill(TITLE_SHADE);
        ctx.beginPath();
        ctx.roundRect(x, y, w, Math.min(h, TITLE_H), [RADIUS, RADIUS, 0, 0]);
        ctx.fill();
        line(1.5);
        if (hovered) {
          stroke(EXPANDED_HOVER);
          roundPath(x, y, w, h, 2.25);
          ctx.stroke();
        }
        stroke(theme.accent);
        roundPath(x, y, w, h, 0.75);
        ctx.stroke();
      } else {
        line(1);
        stroke(hovered ? RIM_HOVER : RIM);
        roundPath(x, y, w, h, 0.5);
        ctx.stroke();
      }
    }
  }

  /**
   * Paints what a cell shows over its body: the spinner now, the label in end().
   * @param {CellLook} look
   * @param {number} x
   * @param {number} y
   * @param {number} w
   * @param {number} h
   * @param {number} opacity
   */
  function label(look, x, y, w, h, opacity) {
    if (w <= 0 || h <= 0 || opacity <= 0) return;
    if (look.counting && look.kind !== "counting" && w >= 20 && h >= 14) {
      alpha(opacity);
      spinner(x, y, w, look.expanded);
    }
    if (look.label) placeLabel(look, x, y, w, h, opacity);
  }

  /** Draws the labels of every cell painted since begin(): shadows, names, sizes. */
  function end() {
    /**
     * @param {(l: Label) => boolean} which
     * @param {(l: Label) => string} fontOf
     * @param {(l: Label) => string} colorOf
     * @param {(l: Label) => string} textOf
     * @param {(l: Label) => number} xOf
     * @param {number} dy
     * @param {number} share of each label's alpha
     */
    const pass = (which, fontOf, colorOf, textOf, xOf, dy, share) => {
      // By font and colour: a change of either costs the canvas more than the text.
      /** @type {Map<string, Label[]>} */
      const groups = new Map();
      for (const l of labels) {
        if (!which(l)) continue;
        const k = fontOf(l) + "\n" + colorOf(l);
        const g = groups.get(k);
        if (g) g.push(l);
        else groups.set(k, [l]);
      }
      for (const g of groups.values()) {
        ctx.font = fontOf(g[0]);
        fill(colorOf(g[0]));
        for (const l of g) {
          alpha(l.alpha * share);
          ctx.fillText(textOf(l), xOf(l), l.y + dy);
        }
      }
    };
    pass(
      (l) => l.shadow,
      (l) => l.nameFont,
      () => TEXT_SHADOW,
      (l) => l.name,
      (l) => l.x,
      1,
      1,
    );
    pass(
      () => true,
      (l) => l.nameFont,
      (l) => l.color,
      (l) => l.name,
      (l) => l.x,
      0,
      1,
    );
    pass(
      (l) => l.size !== "",
      (l) => l.sizeFont,
      (l) => l.color,
      (l) => l.size,
      (l) => l.x + l.nameW,
      0,
      0.8,
    );
    alpha(1);
    labels.length = 0;
    if (clipped) ctx.restore();
  }

  /**
   * Paints one cell; its label follows in end().
   * @param {CellLook} look
   * @param {number} x css pixels in the pane
   * @param {number} y
   * @param {number} w
   * @param {number} h
   * @param {number} opacity 0–1, for cells fading in or out
   * @param {boolean} hovered
   */
  function cell(look, x, y, w, h, opacity, hovered) {
    body(look, x, y, w, h, opacity, hovered);
    label(look, x, y, w, h, opacity);
  }

  return { begin, cell, end };
}
