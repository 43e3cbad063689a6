import { describe, expect, it } from "vitest";

import { builtInSiteUrl, registerUrl, resetUrl, siteBase } from "../src/links";

describe("site links", () => {
  it("uses the built-in site when the brand names none", () => {
    expect(registerUrl({ siteUrl: "" })).toBe(`${builtInSiteUrl}/auth/register`);
    expect(resetUrl({ siteUrl: "" })).toBe(`${builtInSiteUrl}/auth/reset`);
  });

  it("drops one trailing slash", () => {
    expect(registerUrl({ siteUrl: "https://site.test/" })).toBe("https://site.test/auth/register");
    expect(resetUrl({ siteUrl: "https://site.test" })).toBe("https://site.test/auth/reset");
    expect(siteBase({ siteUrl: "https://site.test/play//" })).toBe("https://site.test/play/");
  });
});
