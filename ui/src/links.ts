// The account links on the brand's web site, opened in the player's browser.
import type { Branding } from "./brand";
import { invoke } from "./ipc/core";

/** The site used when the brand names none. */
export const builtInSiteUrl = "https://duskhollow.example";

export function siteBase(brand: Pick<Branding, "siteUrl">): string {
  const base = brand.siteUrl || builtInSiteUrl;
  return base.endsWith("/") ? base.slice(0, -1) : base;
}

export const registerUrl = (brand: Pick<Branding, "siteUrl">) => `${siteBase(brand)}/auth/register`;
export const resetUrl = (brand: Pick<Branding, "siteUrl">) => `${siteBase(brand)}/auth/reset`;

/** Opens an address in the player's browser through the launcher. */
export async function openExternal(url: string): Promise<void> {
  await invoke("open_external", { url });
}
