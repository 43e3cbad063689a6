// The light and dark themes: the stored choice, the root attribute, and the animated switch.

export type Theme = "light" | "dark";

export const themeStorageKey = "duskhollow.appearance.v1";
export const themeAttribute = "data-dusk-mode";

interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The page's local storage, or null where the web view refuses it. */
export function pageStorage(): KeyValueStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored theme: "dark" only when exactly that is stored. */
export function readStoredTheme(storage: KeyValueStore | null): Theme {
  try {
    return storage?.getItem(themeStorageKey) === "dark" ? "dark" : "light";
  } catch {
    return "light";
  }
}

export function storeTheme(storage: KeyValueStore | null, theme: Theme): void {
  try {
    storage?.setItem(themeStorageKey, theme);
  } catch {
    /* a theme that is not kept only costs the choice at the next start */
  }
}

export const otherTheme = (theme: Theme): Theme => (theme === "dark" ? "light" : "dark");

let current: Theme = "light";
const listeners = new Set<(theme: Theme) => void>();

export const currentTheme = (): Theme => current;

export function onThemeChange(listener: (theme: Theme) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Shows `theme` at once (root attribute) without storing it. */
export function showTheme(theme: Theme): void {
  current = theme;
  document.documentElement.setAttribute(themeAttribute, theme);
  for (const listener of listeners) listener(theme);
}

/** Shows and stores `theme`. */
export function setTheme(theme: Theme): void {
  showTheme(theme);
  storeTheme(pageStorage(), theme);
}
