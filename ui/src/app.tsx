// Chooses the view by the window's label.
import type { Branding } from "./brand";
import { ConsoleView } from "./views/console/ConsoleView";
import { LauncherView } from "./views/LauncherView";

export type ViewName = "launcher" | "console";

export const viewForLabel = (label: string): ViewName =>
  label === "console" ? "console" : "launcher";

export function App({ view, brand }: { view: ViewName; brand: Branding }) {
  return view === "console" ? <ConsoleView /> : <LauncherView brand={brand} />;
}
