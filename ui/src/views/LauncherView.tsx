// The launcher window "main": its title bar over the frame that the launcher screens fill.
import type { Branding } from "../brand";
import { ThemeSwitch } from "../components/ThemeSwitch";
import { TitleBar } from "../components/TitleBar";
import { WindowButtons } from "../components/WindowButtons";
import { Wordmark } from "../components/Wordmark";

export function LauncherView({ brand }: { brand: Branding }) {
  return (
    <div id="view" class="view" data-view="launcher">
      <TitleBar>
        <span class="title-bar-caption" data-testid="title-bar-caption">
          <span class="title-bar-caption-strong">DUSKHOLLOW </span>
          <span class="title-bar-caption-dim">ЛАУНЧЕР</span>
        </span>
        <ThemeSwitch />
        <WindowButtons />
      </TitleBar>
      <main class="view-body">
        <Wordmark title={brand.name} />
      </main>
    </div>
  );
}
