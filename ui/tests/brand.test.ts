import { describe, expect, it } from "vitest";

import { applyBrand, brandProperties, computedInk, defaultBranding, readBranding } from "../src/brand";

describe("computedInk", () => {
  it.each([
    ["#fc0", "#1b1410"],
    ["1a2b3c", "#ffffff"],
    ["  #FFFFFF ", "#1b1410"],
    ["#d83a48", "#ffffff"],
    ["red", null],
    ["#12345", null],
    ["", null],
    ["##fc0", null],
  ])("%s gives %s", (color, ink) => {
    expect(computedInk(color)).toBe(ink);
  });
});

describe("brandProperties", () => {
  it("mixes the strong and soft primaries and computes the ink", () => {
    expect(brandProperties(readBranding({ primaryColor: "#fc0" }))).toEqual({
      "--ts-primary": "#fc0",
      "--ts-primary-strong": "color-mix(in srgb, #fc0 84%, #171b22)",
      "--ts-primary-soft": "color-mix(in srgb, #fc0 16%, transparent)",
      "--ts-primary-ink": "#1b1410",
    });
  });

  it("keeps the theme's ink when the colour cannot be read", () => {
    const props = brandProperties(readBranding({ primaryColor: "red" }));
    expect(props["--ts-primary"]).toBe("red");
    expect(props).not.toHaveProperty("--ts-primary-ink");
    expect(brandProperties(readBranding({ primaryColor: "#12345" }))).not.toHaveProperty(
      "--ts-primary-ink",
    );
  });

  it("lets primaryInk win, even without a primary colour", () => {
    expect(brandProperties(readBranding({ primaryColor: "#fc0", primaryInk: "#123456" }))).toMatchObject({
      "--ts-primary-ink": "#123456",
    });
    expect(brandProperties(readBranding({ primaryInk: "#123456" }))).toEqual({
      "--ts-primary-ink": "#123456",
    });
  });

  it("sets the background only when given", () => {
    expect(brandProperties(readBranding({ backgroundColor: "#000" }))).toEqual({ "--ts-bg": "#000" });
    expect(brandProperties(defaultBranding)).toEqual({});
  });
});

describe("readBranding and applyBrand", () => {
  it("takes the defaults for a missing object, non-objects and non-text keys", () => {
    for (const value of [null, undefined, 42, "x", [1], { windowTitle: 7 }]) {
      expect(readBranding(value)).toEqual(defaultBranding);
    }
    expect(readBranding({ windowTitle: "Мир", extra: 1 }).windowTitle).toBe("Мир");
  });

  it("sets the properties on the root and the window title on the document", () => {
    const set: Record<string, string> = {};
    const root = { style: { setProperty: (name: string, value: string) => (set[name] = value) } };
    const document = { title: "Tessaron" };
    applyBrand(readBranding({ windowTitle: "Мир", backgroundColor: "#111" }), { root, document });
    expect(document.title).toBe("Мир");
    expect(set).toEqual({ "--ts-bg": "#111" });

    applyBrand(readBranding({ windowTitle: "" }), { root, document: document });
    expect(document.title).toBe("Мир");
    const fresh = { title: "Tessaron" };
    applyBrand(readBranding(null), { root, document: fresh });
    expect(fresh.title).toBe("DuskHollow");
  });
});
