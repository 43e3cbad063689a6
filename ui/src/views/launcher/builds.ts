// What the view shows of a build: blocked or not and why, its install state, its names.
import type { LauncherState } from "./state";
import type { BuildSummary } from "./types";

export interface Block {
  badge: string;
  reason: string;
}

/** Why a build cannot be played here, or null when it can. */
export function buildBlock(build: BuildSummary): Block | null {
  if (build.locked) {
    const reason = (build.lockReason ?? "").trim();
    return { badge: "Нет доступа", reason: reason || "Доступ к этой сборке выдаётся вручную" };
  }
  if (build.available === false) {
    return { badge: "Нет для вашей ОС", reason: "Эта сборка не собрана для вашей системы" };
  }
  return null;
}

/** The first build that can be played, else the first build, else none. */
export function defaultSelection(builds: readonly BuildSummary[]): string | null {
  return (builds.find((build) => !buildBlock(build)) ?? builds[0])?.name ?? null;
}

/** The selection after a new list: kept while the build is still listed. */
export function keptSelection(
  builds: readonly BuildSummary[],
  selected: string | null,
): string | null {
  return selected !== null && builds.some((build) => build.name === selected)
    ? selected
    : defaultSelection(builds);
}

export type InstallShown = "installed" | "missing" | "outdated";

/** An installed build whose mod choice changed since its last sync shows as outdated. */
export function installShown(build: BuildSummary, staleBuilds: readonly string[]): InstallShown {
  if (build.install !== "installed") return "missing";
  return staleBuilds.includes(build.name) ? "outdated" : "installed";
}

const loaderNames: Record<string, string> = {
  vanilla: "Vanilla",
  fabric: "Fabric",
  quilt: "Quilt",
  forge: "Forge",
  neoforge: "NeoForge",
};

/** The loader's display name; an unknown loader keeps its own text. */
export function loaderName(loader: string): string {
  return loaderNames[loader] ?? loader;
}

/** The loader's display name, or `fallback` for a build without one. */
export function loaderLabel(build: BuildSummary, fallback: string): string {
  const loader = (build.loader ?? "").trim();
  return loader ? loaderName(loader) : fallback;
}

export interface HeroControls {
  play: boolean;
  settings: boolean;
  mods: boolean;
  repair: boolean;
}

/** What the press rules read of the state. The flows refuse by the same rules. */
export type Activity = Pick<LauncherState, "phase" | "signingOut">;

/**
 * Play and the file check start a run, so only at home, and not while a sign-out is on its way:
 * the game would run, and crash, with nobody signed in.
 */
export function canStartRun({ phase, signingOut }: Activity): boolean {
  return phase === "home" && !signingOut;
}

/**
 * A build's settings and mods may change while a game runs (they apply at its next launch); not
 * under the sync overlay, nor while a sign-out is on its way, which closes their dialog.
 */
export function canEditBuild({ phase, signingOut }: Activity): boolean {
  return (phase === "home" || phase === "running") && !signingOut;
}

/**
 * One sign-out at a time, and none while a run is on its way (the sync overlay covers the menu):
 * the run would go on to a game, or to the home screen, with nobody signed in.
 */
export function canSignOut({ phase, signingOut }: Activity): boolean {
  return phase !== "syncing" && !signingOut;
}

/** Which of the hero's controls take a press. Under the sync overlay nothing does. */
export function heroControls(activity: Activity, build: BuildSummary): HeroControls {
  const edit = canEditBuild(activity);
  return {
    play: canStartRun(activity) && buildBlock(build) === null,
    settings: edit,
    mods: edit,
    repair: canStartRun(activity),
  };
}

export function buildTitle(name: string): string {
  return name === "duskrpg" ? "DuskRPG" : name;
}
