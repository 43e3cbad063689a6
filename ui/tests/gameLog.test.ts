import { describe, expect, it } from "vitest";

import { highlightRanges, readSnapshot, searchKey } from "../src/gameLog";

describe("search hits in a line", () => {
  it.each([
    ["an ERROR here, error there", "error", [[3, 8], [15, 20]]],
    ["aaaa", "aa", [[0, 2], [2, 4]]],
    ["aaa", "aa", [[0, 2]]],
    ["nothing", "zzz", []],
    ["any", "", []],
    // "İ" lower-cases to two code units: the hit positions would not match the shown text.
    ["İstanbul ERROR", "error", []],
  ])("%j for %j", (text, key, ranges) => {
    expect(highlightRanges(text, key)).toEqual(ranges);
  });

  it("trims and lower-cases the query", () => {
    expect(searchKey("  ErRoR \t")).toBe("error");
  });
});

describe("reading a snapshot", () => {
  it("keeps the producer's values and reads absent limits as none", () => {
    const snapshot = readSnapshot({
      session: 3,
      build: "vanilla",
      status: { state: "exited", code: 1, stopped: true },
      dropped: 7,
      lines: [{ seq: 7, stream: "err", level: "warn", text: "x" }, { text: "no seq" }],
    });
    expect(snapshot).toEqual({
      session: 3,
      build: "vanilla",
      status: { state: "exited", code: 1, stopped: true },
      dropped: 7,
      limit: Infinity,
      textLimit: Infinity,
      lines: [{ seq: 7, stream: "err", level: "warn", text: "x" }],
    });
  });
});
