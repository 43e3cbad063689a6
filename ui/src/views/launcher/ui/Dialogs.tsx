// The launcher's dialogs: general settings, a build's settings, its mods, the news and a crash.
import { useEffect, useState } from "preact/hooks";

import { LogLines } from "../../../components/logLines";
import { ThemeSwitch } from "../../../components/ThemeSwitch";
import { formatDate, formatMemoryGb, plural } from "../../../format";
import { pickFolder } from "../../../ipc/dialog";
import { openExternal } from "../../../links";
import {
  activeKeys,
  chooseNone,
  chooseOption,
  type FeatureGroup,
  type FeatureMap,
  groupAddress,
  isSingle,
  optionBlock,
  optionKey,
} from "../features";
import { buildTitle, canEditBuild, canStartRun } from "../builds";
import { buildSettingsView, type Loaded, loadOnce, stillLoading } from "../dialogs";
import type { Launcher } from "../flows";
import { memoryStep } from "../memory";
import { bannerSource } from "../news";
import type { LauncherState, ModalOf } from "../state";
import type { GeneralSettings, MemorySettings } from "../types";
import { Dialog } from "./Dialog";

type DialogProps = { launcher: Launcher; closing: boolean; onClose: () => void };

function useLoad<T>(load: () => Promise<T>): Loaded<T> {
  const [loaded, setLoaded] = useState<Loaded<T>>(stillLoading);
  useEffect(() => {
    let live = true;
    void loadOnce(load).then((answer) => live && setLoaded(answer));
    return () => void (live = false);
  }, []);
  return loaded;
}

function Switch(props: { checked: boolean; label: string; onChange: (value: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      class="theme-switch"
      aria-checked={props.checked}
      aria-label={props.label}
      onClick={() => props.onChange(!props.checked)}
    >
      <span class="theme-switch-track" aria-hidden="true">
        <span class="theme-switch-thumb" />
      </span>
    </button>
  );
}

function Row(props: { title: string; hint?: string; children?: preact.ComponentChildren; below?: preact.ComponentChildren }) {
  return (
    <div class="setting-row">
      <div class="setting-text">
        <strong>{props.title}</strong>
        {props.hint && <span class="dim">{props.hint}</span>}
        {props.below}
      </div>
      <div class="setting-control">{props.children}</div>
    </div>
  );
}

export function GeneralDialog({
  launcher,
  closing,
  onClose,
  modal,
  state,
}: DialogProps & { modal: ModalOf<"general">; state: LauncherState }) {
  const { value: settings, error: loadError } = useLoad(() => launcher.invoke<GeneralSettings>("general_settings"));
  const [folder, setFolder] = useState<string | null>(null);
  const [consoleOn, setConsoleOn] = useState<boolean | null>(null);
  const [removed, setRemoved] = useState<number | null>(null);
  const { saving, saveError } = modal;
  const shownFolder = folder ?? settings?.installDir ?? "";
  const shownConsole = consoleOn ?? settings?.gameConsole ?? false;
  const report = state.logReport;

  const choose = async () => {
    const picked = await pickFolder(shownFolder).catch(() => null);
    if (picked) setFolder(picked);
  };
  const clean = async () => {
    try {
      setRemoved(await launcher.invoke<number>("collect_garbage"));
    } catch {
      setRemoved(null);
    }
  };
  const save = () => {
    if (settings) void launcher.saveGeneral(modal, settings, { installDir: folder, gameConsole: consoleOn });
  };

  return (
    <Dialog
      id="general-dialog"
      title="Настройки"
      subtitle="Общие параметры лаунчера"
      closing={closing}
      onClose={onClose}
      footer={
        <>
          <span class="dim">DuskHollow · v{settings?.version ?? ""}</span>
          <button type="button" class="button primary" disabled={!settings || saving} onClick={save}>
            Сохранить
          </button>
        </>
      }
    >
      {!settings && !loadError && <p class="dim">Загружаю настройки…</p>}
      {loadError && <p class="form-error">{loadError}</p>}
      {settings && (
        <div class="settings">
          <Row title="Оформление" hint="Светлая и тёмная темы DuskHollow">
            <ThemeSwitch id="settings-theme-switch" />
          </Row>
          <Row title="Папка установки" below={<span class="mono path" data-testid="install-dir">{shownFolder}</span>}>
            <button type="button" class="button secondary" onClick={choose}>
              Выбрать
            </button>
          </Row>
          <Row title="Кэш загрузок" below={removed !== null && <span class="dim">Удалено объектов: {removed}</span>}>
            <button type="button" class="button secondary" onClick={clean}>
              Очистить неиспользуемое
            </button>
          </Row>
          <Row
            title="Консоль игры"
            hint="Открывать журнал игры в отдельном окне при каждом запуске. Пригодится, если игра не запускается или вы собираете сборку. Кнопка «Консоль» на плашке запущенной игры работает и без этого."
          >
            <Switch checked={shownConsole} label="Консоль игры" onChange={setConsoleOn} />
          </Row>
          <Row
            title="Журнал лаунчера"
            hint="Если лаунчер не качает сборку или не входит, отправьте журнал разработчикам проекта: так они увидят, что случилось."
            below={
              <>
                {report.state === "sent" && <span class="ok-text">{report.message}</span>}
                {report.state === "failed" && <span class="form-error">Журнал не ушёл: {report.message}</span>}
              </>
            }
          >
            <button type="button" class="button secondary" onClick={() => void launcher.openLogs()}>
              Открыть папку
            </button>
            <button
              type="button"
              class="button secondary"
              disabled={report.state === "sending" || report.state === "sent"}
              onClick={() => void launcher.sendLauncherLog()}
            >
              {report.state === "sending" ? "Отправляю" : "Отправить разработчикам"}
            </button>
          </Row>
          {saveError && <p class="form-error">{saveError}</p>}
        </div>
      )}
    </Dialog>
  );
}

export function BuildDialog({
  launcher,
  closing,
  onClose,
  modal,
  state,
}: DialogProps & { modal: ModalOf<"build">; state: LauncherState }) {
  const { profile, saving, saveError } = modal;
  const loaded = useLoad(() => launcher.invoke<MemorySettings>("build_settings", { profile }));
  const [memory, setMemory] = useState<number | null>(null);
  const { loading, error: loadError, range, canSave } = buildSettingsView(loaded);
  const value = memory ?? range?.start ?? 0;
  const save = () => void launcher.saveBuildMemory(modal, value);
  return (
    <Dialog
      id="build-dialog"
      title="Настройки сборки"
      subtitle={buildTitle(profile)}
      closing={closing}
      onClose={onClose}
      footer={
        <button type="button" class="button primary" disabled={!canSave || saving || !canEditBuild(state)} onClick={save}>
          Сохранить
        </button>
      }
    >
      {loading && <p class="dim">Загружаю настройки сборки…</p>}
      {loadError && <p class="form-error">{loadError}</p>}
      {range && (
        <div class="settings">
          <div class="setting-block">
            <div class="setting-line">
              <strong>Оперативная память</strong>
              <span class="memory-value mono" data-testid="memory-value">{formatMemoryGb(value)}</span>
            </div>
            <input
              type="range"
              class="slider"
              aria-label="Оперативная память"
              min={range.min}
              max={range.max}
              step={memoryStep}
              value={value}
              onInput={(event) => setMemory(Number(event.currentTarget.value))}
            />
            <div class="slider-ends dim">
              <span>{formatMemoryGb(range.min)}</span>
              <span>{formatMemoryGb(range.max)} — это 80% памяти компьютера</span>
            </div>
          </div>
          <Row
            title="Проверить файлы"
            hint="Сверяет каждый файл сборки с сервером и заново скачивает изменённые. Помогает, когда игра падает после вмешательства антивируса."
          >
            <button
              type="button"
              class="button secondary"
              disabled={!canStartRun(state)}
              onClick={() => void launcher.repair(profile)}
            >
              Проверить
            </button>
          </Row>
          {saveError && <p class="form-error">{saveError}</p>}
        </div>
      )}
    </Dialog>
  );
}

function Groups(props: {
  groups: FeatureGroup[];
  parentKey: string | null;
  map: FeatureMap;
  active: Set<string>;
  onMap: (map: FeatureMap) => void;
}) {
  return (
    <>
      {props.groups.map((group) => {
        const address = groupAddress(props.parentKey, group);
        const anyActive = group.options.some((option) => props.active.has(optionKey(address, option)));
        const single = isSingle(group);
        return (
          <fieldset class="feature-group" key={address}>
            <legend>{group.title}</legend>
            {group.description && <p class="dim">{group.description}</p>}
            {single && !group.required && (
              <button
                type="button"
                class={`feature-option${anyActive ? "" : " active"}`}
                aria-pressed={!anyActive}
                onClick={() => props.onMap(chooseNone(props.map, address))}
              >
                <span class={single ? "radio" : "box"} />
                <span class="feature-text">
                  <strong>Нет</strong>
                </span>
              </button>
            )}
            {group.options.map((option) => {
              const key = optionKey(address, option);
              const on = props.active.has(key);
              const block = optionBlock(option, key, props.active);
              return (
                <div key={key}>
                  <button
                    type="button"
                    class={`feature-option${on ? " active" : ""}`}
                    aria-pressed={on}
                    disabled={block !== null}
                    data-option={key}
                    onClick={() => props.onMap(chooseOption(props.map, group, address, option, props.active))}
                  >
                    <span class={single ? "radio" : "box"} />
                    <span class="feature-text">
                      <strong>
                        {option.title}
                        {option.meta?.badge && <span class="badge">{option.meta.badge}</span>}
                      </strong>
                      {option.description && <span class="dim">{option.description}</span>}
                      {block && <span class="warn-text">{block}</span>}
                    </span>
                  </button>
                  {on && option.groups && option.groups.length > 0 && (
                    <div class="feature-nested">
                      <Groups {...props} groups={option.groups} parentKey={key} />
                    </div>
                  )}
                </div>
              );
            })}
          </fieldset>
        );
      })}
    </>
  );
}

interface BuildFeatures {
  model: FeatureGroup[];
  selection: { selected: FeatureMap };
}

export function FeaturesDialog({
  launcher,
  closing,
  onClose,
  modal,
  state,
}: DialogProps & { modal: ModalOf<"features">; state: LauncherState }) {
  const { profile, saving, saveError } = modal;
  const { value: features, error: loadError } = useLoad(() =>
    launcher.invoke<BuildFeatures>("build_features", { profile }),
  );
  const [map, setMap] = useState<FeatureMap | null>(null);
  const shownMap = map ?? features?.selection?.selected ?? {};
  const model = features?.model ?? [];
  const active = new Set(activeKeys(model, shownMap));
  const save = () => void launcher.saveFeatures(modal, shownMap);
  const ready = features !== null && model.length > 0;
  return (
    <Dialog
      id="features-dialog"
      title="Моды"
      subtitle={buildTitle(profile)}
      closing={closing}
      wide
      onClose={onClose}
      footer={
        ready && (
          <>
            <button type="button" class="button ghost" onClick={() => setMap({})}>
              Сбросить
            </button>
            <button type="button" class="button primary" disabled={saving || !canEditBuild(state)} onClick={save}>
              Сохранить
            </button>
          </>
        )
      }
    >
      {!features && !loadError && <p class="dim">Загружаю список модов…</p>}
      {loadError && <p class="form-error">{loadError}</p>}
      {features && model.length === 0 && <p class="dim">У этой сборки нет опциональных модов.</p>}
      {ready && (
        <div class="features">
          <Groups groups={model} parentKey={null} map={shownMap} active={active} onMap={setMap} />
        </div>
      )}
      {saveError && <p class="form-error">{saveError}</p>}
    </Dialog>
  );
}

export function NewsDialog({ closing, onClose, state }: DialogProps & { state: LauncherState }) {
  const n = state.news.length;
  return (
    <Dialog
      id="news-dialog"
      title="Новости"
      subtitle={`${n} ${plural(n, "запись", "записи", "записей")}`}
      closing={closing}
      wide
      onClose={onClose}
    >
      {n === 0 && <p class="dim">Пока новостей нет</p>}
      <div class="news-list">
        {state.news.map((entry) => {
          const date = formatDate(entry.publishedAtUnixNanos);
          const banner = bannerSource(entry);
          return (
            <article class="news-entry panel" key={entry.id}>
              {banner && <img class="news-banner" src={banner} alt="" />}
              <span class="news-meta">
                {entry.tag && <span class="tag">{entry.tag}</span>}
                {date && <span class="dim">{date}</span>}
              </span>
              <h3>{entry.title}</h3>
              <p class="news-body-full">{entry.body}</p>
              {entry.link && (
                <button
                  type="button"
                  class="link-button"
                  onClick={() => void openExternal(entry.link!).catch(() => {})}
                >
                  Подробнее
                </button>
              )}
            </article>
          );
        })}
      </div>
    </Dialog>
  );
}

export function CrashDialog({ launcher, closing, onClose, state }: DialogProps & { state: LauncherState }) {
  const crash = state.crash;
  if (!crash) return null;
  const copy = () =>
    void navigator.clipboard?.writeText(crash.log.map((line) => line.text).join("\n")).catch(() => {});
  return (
    <Dialog
      id="crash-dialog"
      title="Игра завершилась с ошибкой"
      subtitle={`Код выхода ${crash.code}`}
      closing={closing}
      wide
      onClose={onClose}
      footer={
        <>
          <button type="button" class="button ghost" onClick={() => void launcher.openConsole()}>
            Весь журнал
          </button>
          <button type="button" class="button ghost" onClick={copy}>
            Копировать
          </button>
          <button
            type="button"
            class="button primary"
            disabled={state.crashSending || state.crashSent !== null}
            onClick={() => void launcher.reportCrash()}
          >
            {state.crashSending ? "Отправляю" : "Отправить разработчикам"}
          </button>
          <button type="button" class="button secondary" onClick={onClose}>
            Закрыть
          </button>
        </>
      }
    >
      <p class="dim">Последние строки журнала игры. Весь журнал с поиском по ошибкам — в консоли.</p>
      {crash.log.length === 0 ? <p class="dim">Журнал пуст.</p> : <LogLines lines={crash.log} class="crash-log" />}
      {state.crashSent !== null && <p class="ok-text">{state.crashSent}</p>}
      {state.crashError !== null && <p class="form-error">Отчёт не ушёл: {state.crashError}</p>}
    </Dialog>
  );
}
