import { describe, expect, it } from "vitest";
import { fmt } from "../../ui/format.js";

const KiB = 1024;
const MiB = 1024 * KiB;
const GiB = 1024 * MiB;

describe("fmt", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    // Rounding may reach the next unit's size without switching units.
    [MiB - 1, "1024 KB"],
    [MiB, "1.0 MB"],
    [1.25 * MiB, "1.3 MB"],
    [GiB - 1, "1024.0 MB"],
    [GiB, "1.00 GB"],
    [5.5 * GiB, "5.50 GB"],
    [10 * 1024 * GiB, "10240.00 GB"],
  ])("%d bytes → %j", (bytes, want) => {
    expect(fmt(bytes)).toBe(want);
  });
});
