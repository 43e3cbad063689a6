// The current window: its label, its controls and the drag regions that move it.
import { nativeBridge, type NativeWindow, type Unlisten } from "./native";

/** The label of this page's window; "main" when the page runs outside the launcher. */
export function currentLabel(): string {
  try {
    return nativeBridge().label;
  } catch {
    return "main";
  }
}

function current(): NativeWindow {
  return nativeBridge().window();
}

export const appWindow = {
  show: async () => current().show(),
  setFocus: async () => current().setFocus(),
  minimize: async () => current().minimize(),
  toggleMaximize: async () => current().toggleMaximize(),
  close: async () => current().close(),
  isMaximized: async (): Promise<boolean> => current().isMaximized(),
  onResized: async (handler: () => void): Promise<Unlisten> => current().onResized(handler),
};

/** Elements carrying this attribute move the window when the player drags them. */
export const dragRegionAttribute = "data-drag-region";

const interactive = "button, a, input, select, textarea, label, [role=switch], [data-no-drag]";

/** Starts a window move on a primary-button press inside a drag region, not on its controls. */
export function installDragRegions(target: Document): void {
  target.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest(`[${dragRegionAttribute}]`)) return;
    if (event.target.closest(interactive)) return;
    event.preventDefault();
    void Promise.resolve()
      .then(() => current().startDragging())
      .catch(() => {});
  });
}
