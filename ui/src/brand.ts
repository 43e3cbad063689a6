// The brand object of the `branding` command and how its colours and title dress the page.

export interface Branding {
  name: string;
  windowTitle: string;
  tagline: string;
  primaryColor: string;
  primaryInk: string;
  backgroundColor: string;
  logoDataUri: string;
  heroMediaDataUri: string;
  siteUrl: string;
}

export const defaultBranding: Readonly<Branding> = {
  name: "DuskHollow",
  windowTitle: "DuskHollow",
  tagline: "",
  primaryColor: "",
  primaryInk: "",
  backgroundColor: "",
  logoDataUri: "",
  heroMediaDataUri: "",
  siteUrl: "",
};

/** The defaults with the string keys of `value` over them; any other value gives the defaults. */
export function readBranding(value: unknown): Branding {
  const brand: Branding = { ...defaultBranding };
  if (typeof value !== "object" || value === null || Array.isArray(value)) return brand;
  for (const key of Object.keys(brand) as (keyof Branding)[]) {
    const given = (value as Record<string, unknown>)[key];
    if (typeof given === "string") brand[key] = given;
  }
  return brand;
}

/** Ink for text on `primaryColor`: dark on light colours, white on dark; null when unreadable. */
export function computedInk(primaryColor: string): string | null {
  let hex = primaryColor.trim().replace("#", "");
  if (!/^[0-9a-fA-F]{3}$|^[0-9a-fA-F]{6}$/.test(hex)) return null;
  if (hex.length === 3) hex = [...hex].map((digit) => digit + digit).join("");
  const [r, g, b] = [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16));
  const luminance = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
  return luminance > 0.6 ? "#1b1410" : "#ffffff";
}

/** The custom properties that the brand sets on the root element, for both themes. */
export function brandProperties(brand: Branding): Record<string, string> {
  const props: Record<string, string> = {};
  const primary = brand.primaryColor;
  if (primary) {
    props["--ts-primary"] = primary;
    props["--ts-primary-strong"] = `color-mix(in srgb, ${primary} 84%, #171b22)`;
    props["--ts-primary-soft"] = `color-mix(in srgb, ${primary} 16%, transparent)`;
  }
  const ink = brand.primaryInk || computedInk(primary);
  if (ink) props["--ts-primary-ink"] = ink;
  if (brand.backgroundColor) props["--ts-bg"] = brand.backgroundColor;
  return props;
}

interface BrandTarget {
  root: { style: { setProperty(name: string, value: string): void } };
  document: { title: string };
}

export function applyBrand(brand: Branding, { root, document }: BrandTarget): void {
  for (const [name, value] of Object.entries(brandProperties(brand))) {
    root.style.setProperty(name, value);
  }
  if (brand.windowTitle) document.title = brand.windowTitle;
}
