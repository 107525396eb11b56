// The proposal panel's item list, virtualised: rows of one fixed height, a spacer that
// gives the list its full height, and rows made only for the scroll window. A proposal of
// thousands of items shows as fast as one of ten; what a row shows lives in the panel's
// model, so a row can be made again whenever it scrolls back in.

/** Rows made beyond each edge of the window, so that a short scroll shows no gap. */
const OVERSCAN = 6;
/** The window's height before the list is laid out. */
const UNLAID_VIEWPORT = 800;

/**
 * The rows [first, end) that a scroll position shows, with `overscan` more on each side.
 * @param {number} scrollTop
 * @param {number} viewport the list's visible height
 * @param {number} rowHeight
 * @param {number} count
 * @param {number} [overscan]
 */
export function visibleWindow(scrollTop, viewport, rowHeight, count, overscan = OVERSCAN) {
  if (count <= 0 || rowHeight <= 0) return { first: 0, end: 0 };
  const top = Math.max(0, scrollTop);
  const view = Math.max(viewport, rowHeight);
  const first = Math.max(0, Math.min(count - 1, Math.floor(top / rowHeight)) - overscan);
  const end = Math.min(count, Math.ceil((top + view) / rowHeight) + overscan);
  return { first, end };
}

/**
 * @param {HTMLElement} container the scrolling list
 * @param {number} rowHeight
 * @param {(i: number) => HTMLElement} renderRow
 */
export function createVirtualList(container, rowHeight, renderRow) {
  const spacer = document.createElement("div");
  spacer.className = "prop-spacer";
  let count = 0;
  /** @type {Map<number, HTMLElement>} */
  const shown = new Map();

  /** @param {number} i */
  function make(i) {
    const row = renderRow(i);
    row.style.top = i * rowHeight + "px";
    row.style.height = rowHeight + "px";
    return row;
  }

  function paint() {
    const viewport = container.clientHeight || UNLAID_VIEWPORT;
    const { first, end } = visibleWindow(container.scrollTop, viewport, rowHeight, count);
    for (const [i, row] of shown) {
      if (i < first || i >= end) {
        row.remove();
        shown.delete(i);
      }
    }
    // Rows stay in index order in the document, as a reader and the keyboard expect.
    /** @type {HTMLElement | null} */
    let next = null;
    for (let i = end - 1; i >= first; i--) {
      const have = shown.get(i);
      if (have) {
        next = have;
        continue;
      }
      const row = make(i);
      container.insertBefore(row, next);
      shown.set(i, row);
      next = row;
    }
  }

  container.addEventListener("scroll", paint, { passive: true });

  return {
    /**
     * Starts over with another list of rows, scrolled to its top.
     * @param {number} n
     * @param {HTMLElement} [empty] shown instead when there is no row
     */
    reset(n, empty) {
      count = n;
      shown.clear();
      spacer.style.height = n * rowHeight + "px";
      container.replaceChildren(spacer);
      if (n === 0 && empty) container.append(empty);
      container.scrollTop = 0;
      paint();
    },
    paint,
    /**
     * Makes a row again when it is shown.
     * @param {number} i
     */
    repaint(i) {
      const old = shown.get(i);
      if (!old) return;
      const row = make(i);
      old.replaceWith(row);
      shown.set(i, row);
    },
    /** @param {number} i */
    rowAt: (i) => shown.get(i),
  };
}
