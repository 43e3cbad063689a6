// The game console window "console": its title bar over the frame that the log fills.
import { TitleBar } from "../components/TitleBar";
import { WindowButtons } from "../components/WindowButtons";

export function ConsoleView() {
  return (
    <div id="view" class="view" data-view="console">
      <TitleBar>
        <span class="title-bar-caption" data-testid="title-bar-caption">
          Консоль игры
        </span>
        <WindowButtons maximizable />
      </TitleBar>
      <main class="view-body" />
    </div>
  );
}
