// The home screen and what it shares with the syncing and running phases.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import type { Branding } from "../../../brand";
import { CloseIcon } from "../../../components/Icons";
import { Wordmark } from "../../../components/Wordmark";
import { formatCount, formatDate, formatSize, formatSpeed, formatTimeLeft, plural } from "../../../format";
import { buildBlock, buildTitle, canSignOut, canStartRun, heroControls, installShown, loaderLabel } from "../builds";
import type { Launcher } from "../flows";
import type { LauncherState } from "../state";
import type { BuildSummary, NewsEntry, ServerPlayers } from "../types";
import { Artwork } from "./Artwork";
import { bannerSource } from "../news";
import { CommunityCard } from "./Community";
import { CheckIcon, ChevronIcon, GearIcon, PlayIcon, PuzzleIcon, SpinnerIcon } from "./icons";

type Props = { state: LauncherState; launcher: Launcher };

const counts = (players: ServerPlayers) => `${formatCount(players.online)} / ${formatCount(players.max)}`;

function buildPlayers(state: LauncherState, name: string): ServerPlayers | null {
  const entry = state.players?.perBuild?.[name];
  return entry && entry.max > 0 ? entry : null;
}

export function Home({ state, launcher, brand, wide }: Props & { brand: Branding; wide: boolean }) {
  const busy = state.phase === "syncing";
  return (
    <section class="screen home-screen" data-screen="home" data-phase={state.phase}>
      <div class="home-content" inert={busy} aria-hidden={busy}>
        <Header state={state} launcher={launcher} brand={brand} />
        <UpdateBanner state={state} launcher={launcher} />
        <ErrorBanner state={state} launcher={launcher} />
        <div class="home-main">
          <Hero state={state} launcher={launcher} />
          {wide && state.news.length > 0 && <NewsColumn state={state} launcher={launcher} />}
        </div>
        {state.phase === "running" && <RunningBar state={state} launcher={launcher} />}
        <div class="home-bottom">
          <BuildStrip state={state} launcher={launcher} />
          <CommunityCard />
        </div>
      </div>
      {busy && <SyncOverlay state={state} launcher={launcher} />}
    </section>
  );
}

function Header({ state, launcher, brand }: Props & { brand: Branding }) {
  const total = state.players?.total;
  return (
    <header class="home-header">
      <Wordmark title={brand.name} />
      <div class="header-right">
        {total && total.max > 0 && (
          <span class="online-pill" data-testid="online-total">
            <span class="online-dot" />
            <strong>{counts(total)}</strong> играют
          </span>
        )}
        <button type="button" class="button ghost" onClick={() => launcher.openModal({ kind: "general" })}>
          <GearIcon />
          Настройки
        </button>
        <AccountChip state={state} launcher={launcher} />
      </div>
    </header>
  );
}

function AccountChip({ state, launcher }: Props) {
  const [broken, setBroken] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => setBroken(false), [state.face]);
  // Bound as the menu renders, so that a key pressed at once already closes it.
  useLayoutEffect(() => {
    if (!state.menuOpen) return;
    const onDown = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) launcher.setMenu(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") launcher.setMenu(false);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [state.menuOpen]);
  const name = state.account?.name || "";
  const letter = name ? name[0].toUpperCase() : "?";
  return (
    <div class="account" ref={box}>
      <button
        type="button"
        class="account-chip"
        aria-haspopup="menu"
        aria-expanded={state.menuOpen}
        data-testid="account-chip"
        onClick={() => launcher.setMenu(!state.menuOpen)}
      >
        {state.face && !broken ? (
          <img class="face" src={state.face} alt="" width={28} height={28} onError={() => setBroken(true)} />
        ) : (
          <span class="face letter">{letter}</span>
        )}
        <span class="account-name">{name || "Гость"}</span>
        <ChevronIcon />
      </button>
      {state.menuOpen && (
        <div class="menu panel" role="menu">
          <button
            type="button"
            role="menuitem"
            class="menu-item"
            disabled={!canSignOut(state)}
            onClick={() => void launcher.signOut()}
          >
            Выход
          </button>
        </div>
      )}
    </div>
  );
}

const mainLabel = { missing: "Установить", outdated: "Обновить", installed: "Играть" } as const;
const installNote = {
  missing: "Сборка ещё не установлена",
  outdated: "Доступно обновление сборки",
  installed: "Установлено на компьютере",
} as const;

function Hero({ state, launcher }: Props) {
  const build = state.builds.find((entry) => entry.name === state.selected);
  if (!build) {
    return (
      <div class="hero panel" data-testid="hero">
        <div class="hero-text">
          <h1 class="display">
            Твой мир впереди<span class="accent-dot">.</span>
          </h1>
          <p class="lead">
            Для этого аккаунта пока нет доступных сборок. Обратись к администрации проекта.
          </p>
        </div>
        <Artwork class="artwork hero-art" />
      </div>
    );
  }
  const block = buildBlock(build);
  const shown = installShown(build, state.staleBuilds);
  const players = buildPlayers(state, build.name);
  const controls = heroControls(state, build);
  return (
    <div class="hero panel" data-testid="hero">
      <div class="hero-text">
        <p class="eyebrow">
          Minecraft {build.minecraft} · {loaderLabel(build, "Vanilla")}
        </p>
        <h1 class="display" data-testid="hero-title">
          {buildTitle(build.name)}
          <span class="accent-dot">.</span>
        </h1>
        <p class="lead">
          Твой мир. Новая глава.
          <br />
          Всё готово к следующему приключению.
        </p>
        {players && (
          <p class="hero-players">
            <span class="online-dot" />
            <strong>{counts(players)}</strong> игроков на сервере
          </p>
        )}
        <div class="hero-actions">
          <button
            type="button"
            class="button primary big"
            data-testid="play"
            disabled={!controls.play}
            onClick={() => void launcher.play()}
          >
            {block ? (
              block.badge
            ) : (
              <>
                <PlayIcon />
                {mainLabel[shown]}
              </>
            )}
          </button>
          <button
            type="button"
            class="button secondary"
            disabled={!controls.settings}
            onClick={() => launcher.openModal({ kind: "build", profile: build.name })}
          >
            Настройки сборки
          </button>
          {build.hasFeatures && (
            <button
              type="button"
              class="button secondary"
              disabled={!controls.mods}
              onClick={() => launcher.openModal({ kind: "features", profile: build.name })}
            >
              <PuzzleIcon />
              Моды
            </button>
          )}
        </div>
        <p class="hero-note dim">
          {formatSize(build.sizeBytes)} · {installNote[shown]}
        </p>
      </div>
      <Artwork class="artwork hero-art" />
    </div>
  );
}

function NewsColumn({ state, launcher }: Props) {
  const [first, ...rest] = state.news;
  const open = () => launcher.openNews();
  const banner = bannerSource(first);
  return (
    <aside class="news-column" data-testid="news-column">
      <div class="news-head">
        <h3>
          Новости
          {state.unreadNews > 0 && <span class="unread-dot" aria-label="непрочитанные" />}
        </h3>
        <button type="button" class="link-button" onClick={open}>
          все ({state.news.length})
        </button>
      </div>
      <button type="button" class="news-card panel" onClick={open}>
        {banner && <img class="news-banner" src={banner} alt="" />}
        <NewsMeta entry={first} />
        <strong class="news-title">{first.title}</strong>
        <span class="news-body clamp-3">{first.body}</span>
        {first.link && <span class="news-more">Подробнее</span>}
      </button>
      {rest.slice(0, 2).map((entry) => (
        <button type="button" class="news-line panel" key={entry.id} onClick={open}>
          <span class="news-line-title">{entry.title}</span>
          <span class="dim">{entry.tag || formatDate(entry.publishedAtUnixNanos)}</span>
        </button>
      ))}
    </aside>
  );
}

export function NewsMeta({ entry }: { entry: NewsEntry }) {
  const date = formatDate(entry.publishedAtUnixNanos);
  return (
    <span class="news-meta">
      {entry.tag && <span class="tag">{entry.tag}</span>}
      {date && <span class="dim">{date}</span>}
    </span>
  );
}

function RunningBar({ state, launcher }: Props) {
  return (
    <div class="running-bar panel" data-testid="running-bar">
      <span class="running-pulse" />
      <span class="running-text">
        Игра запущена — {buildTitle(state.runningBuild ?? state.selected ?? "")}
      </span>
      <button type="button" class="button secondary" onClick={() => void launcher.openConsole()}>
        Консоль
      </button>
      <button type="button" class="button danger" data-testid="stop" onClick={() => void launcher.stop()}>
        Остановить
      </button>
    </div>
  );
}

function BuildCard({ build, state, launcher }: Props & { build: BuildSummary }) {
  const block = buildBlock(build);
  const selected = build.name === state.selected;
  const players = buildPlayers(state, build.name);
  const shown = installShown(build, state.staleBuilds);
  return (
    <button
      type="button"
      class={`build-card${selected ? " selected" : ""}${block ? " blocked" : ""}`}
      data-build={build.name}
      aria-pressed={selected}
      onClick={() => launcher.select(build.name)}
    >
      <span class="build-card-top">
        <span class="build-card-kind dim">
          {loaderLabel(build, "Сборка")}
          {build.minecraft && ` · ${build.minecraft}`}
        </span>
        {block ? (
          <span class="badge">{block.badge}</span>
        ) : selected ? (
          <span class="check">
            <CheckIcon title="Выбранная сборка" />
          </span>
        ) : (
          <span class={`install-dot ${shown}`} />
        )}
      </span>
      <strong class="build-card-name">{buildTitle(build.name)}</strong>
      {players && <span class="build-card-players dim">{counts(players)}</span>}
    </button>
  );
}

function BuildStrip({ state, launcher }: Props) {
  return (
    <div class="build-strip">
      <h3 class="strip-title">Сменить сборку</h3>
      <div class="build-row" data-testid="build-row">
        {state.builds.map((build) => (
          <BuildCard key={build.name} build={build} state={state} launcher={launcher} />
        ))}
      </div>
    </div>
  );
}

function UpdateBanner({ state, launcher }: Props) {
  const offer = state.update;
  if (!offer || offer.canInstall || (!offer.mandatory && state.updateDismissed)) return null;
  return (
    <div class="banner update-banner" data-testid="update-banner">
      <div class="banner-text">
        <strong>Доступно обновление лаунчера {offer.version}</strong>
        {offer.mandatory && <span class="badge warn">Обязательное</span>}
        <span class="dim">
          {offer.blockedReason || `${formatSize(offer.size)} · скачайте свежий лаунчер с сайта проекта`}
        </span>
      </div>
      {!offer.mandatory && (
        <button type="button" class="button ghost" onClick={launcher.dismissUpdate}>
          Позже
        </button>
      )}
    </div>
  );
}

const logButton = { idle: "Отправить журнал", failed: "Отправить журнал", sending: "Отправляю", sent: "Журнал отправлен" };

function ErrorBanner({ state, launcher }: Props) {
  if (!state.error) return null;
  const report = state.logReport;
  return (
    <div class="banner error-banner" role="alert" data-testid="error-banner">
      <div class="banner-text">
        <strong class="banner-message">{state.error.message}</strong>
        {report.state === "failed" && <span class="dim">Журнал не ушёл: {report.message}</span>}
      </div>
      {state.error.retry && (
        <button
          type="button"
          class="button secondary"
          disabled={!canStartRun(state)}
          onClick={() => void launcher.play()}
        >
          Повторить
        </button>
      )}
      <button
        type="button"
        class="button ghost"
        disabled={report.state === "sending" || report.state === "sent"}
        onClick={() => void launcher.sendLauncherLog()}
      >
        {logButton[report.state]}
      </button>
      <button type="button" class="icon-button" title="Закрыть" aria-label="Закрыть" onClick={launcher.dismissError}>
        <CloseIcon />
      </button>
    </div>
  );
}

const stageTitles: Record<string, string> = {
  planning: "Проверка файлов",
  downloading: "Загрузка",
  done: "Установлено",
  launching: "Проверяю файлы и запускаю игру",
};

function SyncOverlay({ state, launcher }: Props) {
  const sync = state.sync;
  const stage = sync?.stage ?? "";
  const title = state.cancelRequested ? "Отменяю загрузку" : (stageTitles[stage] ?? "Синхронизация");
  const total = sync?.bytesTotal ?? 0;
  const share = total > 0 ? Math.min(1, (sync?.bytesDone ?? 0) / total) : 0;
  let amount = "Подготовка…";
  if (sync && total > 0) amount = `${formatSize(sync.bytesDone)} / ${formatSize(total)}`;
  else if (stage === "downloading") amount = "Всё уже скачано";
  return (
    <div class="sync-overlay" data-testid="sync-overlay">
      <div class="sync-card panel" role="status">
        <div class="sync-head">
          <SpinnerIcon />
          <div>
            <h2 data-testid="sync-stage">{title}</h2>
            <p class="dim">{buildTitle(state.selected ?? "")}</p>
          </div>
        </div>
        <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={1} aria-valuenow={share}>
          <span style={{ width: `${share * 100}%` }} />
        </div>
        <div class="sync-figures">
          <span class="mono" data-testid="sync-amount">{amount}</span>
          {sync && sync.filesTotal > 0 && (
            <span class="mono">
              {formatCount(sync.filesDone)} / {formatCount(sync.filesTotal)}{" "}
              {plural(sync.filesTotal, "файл", "файла", "файлов")}
            </span>
          )}
          {sync?.bytesPerSecond !== undefined && (
            <span class="mono">
              {formatSpeed(sync.bytesPerSecond)}
              {sync.secondsLeft !== undefined && ` · осталось ${formatTimeLeft(sync.secondsLeft)}`}
            </span>
          )}
        </div>
        {sync?.currentPath && <p class="sync-path mono dim">{sync.currentPath}</p>}
        {stage !== "launching" && (
          <button
            type="button"
            class="button secondary"
            data-testid="cancel-sync"
            disabled={state.cancelRequested}
            onClick={launcher.cancel}
          >
            Отменить загрузку
          </button>
        )}
      </div>
    </div>
  );
}
