// The dialog frame: a dimmed, blurred layer with a panel. Escape, the close button or a click
// beside the panel close it; Tab and Shift+Tab stay inside the panel; focus returns to where it
// was when the dialog opened.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

import { CloseIcon } from "../../../components/Icons";

const focusable =
  "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])";

function controls(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(focusable)].filter(
    (element) => !element.closest("[hidden]") && element.getClientRects().length > 0,
  );
}

export function Dialog(props: {
  id: string;
  title: string;
  subtitle?: string;
  closing?: boolean;
  wide?: boolean;
  onClose: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;

  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const onKey = (event: KeyboardEvent) => {
      const box = panel.current;
      if (!box) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        close.current();
      } else if (event.key === "Tab") {
        const list = controls(box);
        if (list.length === 0) return;
        event.preventDefault();
        const at = list.indexOf(document.activeElement as HTMLElement);
        const step = event.shiftKey ? -1 : 1;
        const next = at === -1 ? (event.shiftKey ? list.length - 1 : 0) : (at + step + list.length) % list.length;
        list[next].focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      if (before && before.isConnected) before.focus();
    };
  }, []);

  // The first control takes the focus once the content is there (it may load later).
  const focused = useRef(false);
  useLayoutEffect(() => {
    const box = panel.current;
    if (!box || focused.current) return;
    const body = controls(box).find((element) => !element.classList.contains("dialog-close"));
    const first = body ?? controls(box)[0];
    if (first) {
      first.focus();
      focused.current = body !== undefined;
    }
  });

  return (
    <div
      class={`dialog-layer${props.closing ? " closing" : ""}`}
      data-testid="dialog-layer"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
    >
      <div
        ref={panel}
        id={props.id}
        class={`dialog-panel${props.wide ? " wide" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${props.id}-title`}
      >
        <header class="dialog-head">
          <div>
            <h2 id={`${props.id}-title`} class="dialog-title">
              {props.title}
            </h2>
            {props.subtitle && <p class="dialog-subtitle">{props.subtitle}</p>}
          </div>
          <button
            type="button"
            class="dialog-close icon-button"
            title="Закрыть"
            aria-label="Закрыть"
            onClick={props.onClose}
          >
            <CloseIcon />
          </button>
        </header>
        <div class="dialog-body">{props.children}</div>
        {props.footer && <footer class="dialog-foot">{props.footer}</footer>}
      </div>
    </div>
  );
}
