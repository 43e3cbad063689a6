import { describe, expect, it } from "vitest";

import { readStoredTheme, storeTheme, themeStorageKey } from "../src/theme";
import { coverRadius } from "../src/themeSwitch";

const memory = (entries: Record<string, string> = {}) => ({
  entries,
  getItem: (key: string) => entries[key] ?? null,
  setItem: (key: string, value: string) => void (entries[key] = value),
});

const broken = {
  getItem: (): string | null => {
    throw new Error("denied");
  },
  setItem: () => {
    throw new Error("denied");
  },
};

describe("stored theme", () => {
  it.each([
    ["dark", "dark"],
    ["light", "light"],
    ["Dark", "light"],
    ["", "light"],
    ["true", "light"],
  ])("%j starts %s", (stored, theme) => {
    expect(readStoredTheme(memory({ [themeStorageKey]: stored }))).toBe(theme);
  });

  it("starts light when nothing or nothing readable is stored", () => {
    expect(readStoredTheme(memory())).toBe("light");
    expect(readStoredTheme(broken)).toBe("light");
    expect(readStoredTheme(null)).toBe("light");
  });

  it("stores the value under its key and ignores storage failures", () => {
    const store = memory();
    storeTheme(store, "dark");
    expect(store.entries).toEqual({ "duskhollow.appearance.v1": "dark" });
    expect(() => storeTheme(broken, "dark")).not.toThrow();
  });
});

describe("switch circle", () => {
  it("reaches the farthest corner", () => {
    expect(coverRadius(0, 0, 300, 400)).toBe(500);
    expect(coverRadius(10, 400, 310, 410)).toBe(500);
  });
});
