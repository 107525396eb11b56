import { describe, expect, it } from "vitest";
import { PROGRESS_START, stepProgress } from "../../ui/update-progress.js";

/**
 * The percentages shown after each message.
 * @param {unknown[]} messages
 */
function run(messages) {
  let p = PROGRESS_START;
  return messages.map((m) => (p = stepProgress(p, m)).percent);
}

const started = (/** @type {unknown} */ contentLength) => ({ event: "Started", contentLength });
const chunk = (/** @type {unknown} */ chunkLength) => ({ event: "Progress", chunkLength });
const FINISHED = { event: "Finished" };

describe("download progress", () => {
  it("with a content length advances by 100 · chunk / total", () => {
    expect(run([started(2000), chunk(500), chunk(250), chunk(1)])).toEqual([0, 25, 37.5, 37.55]);
  });

  it("with a content length stops at 99 until Finished, then shows 100", () => {
    const shown = run([started(1000), chunk(600), chunk(600), chunk(600), FINISHED]);
    expect(shown).toEqual([0, 60, 99, 99, 100]);
  });

  it.each([
    ["no length", null],
    ["a length of 0", 0],
    ["a negative length", -5],
    ["a length that is no number", "1000"],
  ])("with %s advances 1.5 points per chunk, whatever the chunk", (_name, length) => {
    expect(run([started(length), chunk(10), chunk(1_000_000), chunk(0)])).toEqual([0, 1.5, 3, 4.5]);
  });

  it("without a length never goes beyond 99 before Finished", () => {
    const shown = run([started(null), ...Array.from({ length: 200 }, () => chunk(4096))]);
    expect(shown[66]).toBe(99); // 66 chunks make 99 points
    expect(Math.max(...shown)).toBe(99);
    expect(stepProgress({ total: null, percent: 99, finished: false }, FINISHED).percent).toBe(100);
  });

  it("Finished without Started or chunks still shows 100, and late chunks change nothing", () => {
    expect(run([FINISHED, chunk(100), started(10), chunk(5)])).toEqual([100, 100, 100, 100]);
  });

  it("ignores what is not a message of the updater", () => {
    expect(run([started(100), null, "Progress", { event: "Paused" }, chunk(-50), chunk(10)])).toEqual([
      0, 0, 0, 0, 0, 10,
    ]);
  });
});
