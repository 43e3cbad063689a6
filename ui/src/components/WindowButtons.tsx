// Minimise, maximise toggle (where the window allows it) and close of the current window.
import { useEffect, useState } from "preact/hooks";

import { appWindow } from "../ipc/window";
import { CloseIcon, MaximizeIcon, MinimizeIcon, RestoreIcon } from "./Icons";

const ignore = () => {};

function useMaximized(enabled: boolean): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!enabled) return;
    let stop: (() => void) | undefined;
    let gone = false;
    const update = () => void appWindow.isMaximized().then(setMaximized, ignore);
    update();
    appWindow.onResized(update).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      ignore,
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [enabled]);
  return maximized;
}

export function WindowButtons({ maximizable = false }: { maximizable?: boolean }) {
  const maximized = useMaximized(maximizable);
  const maximizeLabel = maximized ? "Вернуть размер" : "Развернуть";
  return (
    <div class="window-buttons">
      <button
        type="button"
        class="window-button"
        data-window-op="minimize"
        title="Свернуть"
        aria-label="Свернуть"
        onClick={() => void appWindow.minimize().catch(ignore)}
      >
        <MinimizeIcon />
      </button>
      {maximizable && (
        <button
          type="button"
          class="window-button"
          data-window-op="toggle-maximize"
          title={maximizeLabel}
          aria-label={maximizeLabel}
          onClick={() => void appWindow.toggleMaximize().catch(ignore)}
        >
          {maximized ? <RestoreIcon /> : <MaximizeIcon />}
        </button>
      )}
      <button
        type="button"
        class="window-button"
        data-window-op="close"
        title="Закрыть"
        aria-label="Закрыть"
        onClick={() => void appWindow.close().catch(ignore)}
      >
        <CloseIcon />
      </button>
    </div>
  );
}
