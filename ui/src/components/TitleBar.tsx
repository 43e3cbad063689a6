// The page's own title bar: a drag region that moves the window, holding the caption and
// the controls that a view puts into it.
import type { ComponentChildren } from "preact";

import { dragRegionAttribute } from "../ipc/window";

export function TitleBar({ children }: { children: ComponentChildren }) {
  const drag = { [dragRegionAttribute]: "" };
  return (
    <header id="title-bar" class="title-bar" data-testid="title-bar" {...drag}>
      {children}
    </header>
  );
}
