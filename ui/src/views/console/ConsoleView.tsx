// The game console window "console": title bar with the game's status, toolbar, the log and
// the footer. The state and its flows live in model.ts and connect.ts; this file only draws
// them and wires the launcher's bridge in.
import "./console.css";

import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { TitleBar } from "../../components/TitleBar";
import { WindowButtons } from "../../components/WindowButtons";
import { invoke } from "../../ipc/core";
import { listen } from "../../ipc/event";
import { appWindow } from "../../ipc/window";
import {
  connectConsole,
  copyVisibleLines,
  DeferredSearch,
  runToolbarCommand,
  type ConsoleHost,
} from "./connect";
import { drawingSchedule } from "./drawing";
import { LogArea } from "./LogArea";
import { ConsoleModel } from "./model";
import { footerSummary, placeholder, searchKeyHint, statusMark, toolbarState } from "./texts";
import { Toolbar } from "./Toolbar";

const launcherHost: ConsoleHost = {
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
  show: () => appWindow.show(),
  focus: () => appWindow.setFocus(),
  nextFrame: afterNextFrame,
};

/** Runs `fn` on the next frame; a window that is still hidden draws no frame, so at the latest
 * after a short wait. */
function afterNextFrame(fn: () => void): void {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    fn();
  };
  requestAnimationFrame(once);
  setTimeout(once, 100);
}

function useModel(model: ConsoleModel): void {
  const [, setRevision] = useState(model.revision);
  useEffect(() => {
    const frames = {
      request: (fn: () => void) => requestAnimationFrame(fn),
      cancel: (id: number) => cancelAnimationFrame(id),
    };
    const schedule = drawingSchedule(frames, () => setRevision(model.revision));
    const stop = model.subscribe(schedule.changed);
    return () => {
      stop();
      schedule.stop();
    };
  }, [model]);
}

export function ConsoleView({ host = launcherHost }: { host?: ConsoleHost }) {
  const model = useMemo(() => new ConsoleModel(), []);
  const search = useMemo(() => new DeferredSearch(model), [model]);
  const searchField = useRef<HTMLInputElement>(null);
  useModel(model);

  useEffect(() => {
    const { leave } = connectConsole(model, host);
    // The page's own benchmark and end-to-end checks look at the model through this.
    (window as { __TESSARON_CONSOLE__?: ConsoleModel }).__TESSARON_CONSOLE__ = model;
    return () => {
      leave();
      search.cancel();
    };
  }, [model]);

  // Ctrl+F (Cmd+F) goes to our search field instead of the web view's own find.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      if (event.code !== "KeyF" && event.key.toLowerCase() !== "f") return;
      event.preventDefault();
      event.stopPropagation();
      searchField.current?.focus();
      searchField.current?.select();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const visible = model.visibleCount();
  const empty = placeholder(model, visible);
  const buttons = toolbarState(model, visible);
  const mark = statusMark(model.status);

  return (
    <div id="view" class="view console" data-view="console">
      <TitleBar>
        <span class="title-bar-caption console-caption" data-testid="title-bar-caption">
          <span class="console-caption-name">Консоль игры</span>
          {model.build && (
            <span class="console-caption-build" data-testid="console-build">
              {model.build}
            </span>
          )}
        </span>
        <span class="console-status" data-testid="console-status" data-tone={mark.tone}>
          <span class="console-status-dot" aria-hidden="true" />
          {mark.text}
        </span>
        <WindowButtons maximizable />
      </TitleBar>
      <Toolbar
        model={model}
        search={search}
        searchField={searchField}
        canCopy={buttons.copy}
        canOpenLogs={buttons.logs}
        canStop={buttons.stop}
        onCopy={() => copyVisibleLines(model, navigator.clipboard)}
        onOpenLogs={() => void runToolbarCommand(model, host, "open_game_logs")}
        onStop={() => void runToolbarCommand(model, host, "stop")}
      />
      <LogArea
        model={model}
        empty={empty}
        onShowAll={() => {
          search.cancel();
          model.showAll();
        }}
      />
      <footer class="console-footer" data-testid="console-footer">
        {model.trouble !== null ? (
          <span class="console-trouble" data-testid="console-trouble">
            <span>{model.trouble}</span>
            <button type="button" class="console-trouble-close" onClick={() => model.setTrouble(null)}>
              Скрыть
            </button>
          </span>
        ) : (
          <span class="console-summary" data-testid="console-summary">
            {model.ready ? footerSummary(model, visible) : ""}
          </span>
        )}
        <span class="console-keys">{searchKeyHint(navigator.platform)}</span>
      </footer>
    </div>
  );
}
