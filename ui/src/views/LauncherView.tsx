// The launcher window "main": the backdrop and title bar over the screen of the current phase,
// with the dialogs above it. The state and flows live in ./launcher; this file only wires them
// to the shell and renders.
import "../styles/launcher.css";

import { useEffect, useMemo } from "preact/hooks";

import type { Branding } from "../brand";
import { ThemeSwitch } from "../components/ThemeSwitch";
import { TitleBar } from "../components/TitleBar";
import { WindowButtons } from "../components/WindowButtons";
import { Channel, invoke } from "../ipc/core";
import { listen } from "../ipc/event";
import { pageStorage } from "../theme";
import { createLauncher, type Launcher, type LauncherBridge } from "./launcher/flows";
import type { LauncherState, Modal } from "./launcher/state";
import { Wave } from "./launcher/ui/Artwork";
import { BuildDialog, CrashDialog, FeaturesDialog, GeneralDialog, NewsDialog } from "./launcher/ui/Dialogs";
import { Home } from "./launcher/ui/Home";
import { useLinger, useStore, useWindowSize } from "./launcher/ui/hooks";
import { Connecting, Login, Updating } from "./launcher/ui/Screens";

const shellBridge: LauncherBridge = {
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
  channel: (onMessage) => new Channel(onMessage),
};

const closeMs = 150;

const pageMark = (name: string) => void performance.mark(`tessaron:${name}`);

export function LauncherView({ brand, launcher: given }: { brand: Branding; launcher?: Launcher }) {
  const launcher = useMemo(() => given ?? createLauncher(shellBridge, { storage: pageStorage(), mark: pageMark }), [given]);
  const state = useStore(launcher.store);
  const size = useWindowSize();

  useEffect(() => {
    void launcher.start();
    const onFocus = () => launcher.focus();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      launcher.dispose();
    };
  }, [launcher]);

  // The first frame of each main screen is marked for the start-up benchmark.
  useEffect(() => {
    if (state.phase !== "login" && state.phase !== "home") return;
    const name = `tessaron:${state.phase}`;
    if (performance.getEntriesByName(name).length > 0) return;
    requestAnimationFrame(() => performance.mark(name));
  }, [state.phase]);

  const compact = size.width < 1050 || size.height < 650;
  return (
    <div id="view" class={`view launcher${compact ? " compact" : ""}`} data-view="launcher" data-phase={state.phase}>
      <div class="backdrop" aria-hidden="true">
        <Wave />
      </div>
      <TitleBar>
        <span class="title-bar-caption" data-testid="title-bar-caption">
          <span class="title-bar-caption-strong">DUSKHOLLOW </span>
          <span class="title-bar-caption-dim">ЛАУНЧЕР</span>
        </span>
        <ThemeSwitch />
        <WindowButtons />
      </TitleBar>
      <main class="view-body launcher-body">
        <Screen state={state} launcher={launcher} brand={brand} wide={size.width >= 1024} />
      </main>
      <Dialogs state={state} launcher={launcher} />
    </div>
  );
}

function Screen(props: { state: LauncherState; launcher: Launcher; brand: Branding; wide: boolean }) {
  switch (props.state.phase) {
    case "connecting":
      return <Connecting />;
    case "updating":
      return <Updating state={props.state} brand={props.brand} />;
    case "login":
      return <Login state={props.state} launcher={props.launcher} brand={props.brand} />;
    default:
      return <Home {...props} />;
  }
}

// Every opening is a dialog of its own, so a dialog opened again starts afresh, even while the
// one before still closes.
const modalKey = (modal: Modal) => `${modal.kind}:${modal.opening}`;

function Dialogs({ state, launcher }: { state: LauncherState; launcher: Launcher }) {
  const modal = useLinger(state.modal, closeMs);
  const crash = useLinger(state.modal === null ? state.crash : null, closeMs);
  const common = { launcher, closing: modal.closing, onClose: launcher.closeModal };
  const shown = modal.shown;
  return (
    <>
      {shown?.kind === "general" && <GeneralDialog key={modalKey(shown)} {...common} modal={shown} state={state} />}
      {shown?.kind === "build" && <BuildDialog key={modalKey(shown)} {...common} modal={shown} state={state} />}
      {shown?.kind === "features" && <FeaturesDialog key={modalKey(shown)} {...common} modal={shown} state={state} />}
      {shown?.kind === "news" && <NewsDialog key={modalKey(shown)} {...common} state={state} />}
      {!shown && crash.shown && (
        <CrashDialog
          launcher={launcher}
          closing={crash.closing}
          onClose={launcher.closeCrash}
          state={{ ...state, crash: crash.shown }}
        />
      )}
    </>
  );
}
