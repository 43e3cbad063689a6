// The start of the page: theme first, then the brand, then the view of this window.
import "@fontsource-variable/inter/wght.css";
import "@fontsource-variable/jetbrains-mono/wght.css";
import "./styles/theme.css";
import "./styles/base.css";

import { render } from "preact";

import { App, viewForLabel } from "./app";
import { applyBrand, readBranding } from "./brand";
import { invoke } from "./ipc/core";
import { currentLabel, installDragRegions } from "./ipc/window";
import { pageStorage, readStoredTheme, showTheme } from "./theme";

async function start(): Promise<void> {
  showTheme(readStoredTheme(pageStorage()));

  const brandValue = await invoke("branding").catch(() => null);
  const brand = readBranding(brandValue);
  applyBrand(brand, { root: document.documentElement, document });

  installDragRegions(document);
  const root = document.getElementById("root");
  if (root) render(<App view={viewForLabel(currentLabel())} brand={brand} />, root);
}

void start();
