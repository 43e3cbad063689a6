// The console's toolbar: search, the level filters with their counts, copy, logs, stop.
import type { RefObject } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { formatCount } from "../../format";
import type { DeferredSearch } from "./connect";
import { CheckIcon, ClearIcon, CopyIcon, FolderIcon, SearchIcon, StopIcon } from "./icons";
import { filters, type ConsoleModel } from "./model";

export const copiedMarkMs = 1600;

interface ToolbarProps {
  model: ConsoleModel;
  search: DeferredSearch;
  searchField: RefObject<HTMLInputElement | null>;
  canCopy: boolean;
  canOpenLogs: boolean;
  canStop: boolean;
  onCopy: () => Promise<boolean>;
  onOpenLogs: () => void;
  onStop: () => void;
}

export function Toolbar(props: ToolbarProps) {
  const { model, search } = props;
  const [text, setText] = useState(model.query);
  // "Показать весь журнал" empties the applied query; the field follows it.
  useEffect(() => {
    if (model.query === "" && text !== "") setText("");
  }, [model.query]);

  const setNow = (value: string) => {
    setText(value);
    search.now(value);
  };

  return (
    <div class="console-toolbar" data-testid="console-toolbar">
      <label class="console-search">
        <SearchIcon />
        <input
          ref={props.searchField}
          type="search"
          class="console-search-field"
          data-testid="console-search"
          placeholder="Поиск"
          aria-label="Поиск по журналу"
          spellcheck={false}
          autocomplete="off"
          value={text}
          onInput={(event) => {
            const value = event.currentTarget.value;
            setText(value);
            search.typed(value);
          }}
          onKeyDown={(event) => {
            if (event.key !== "Escape") return;
            event.preventDefault();
            if (event.currentTarget.value !== "") setNow("");
            else event.currentTarget.blur();
          }}
        />
        {text !== "" && (
          <button
            type="button"
            class="console-search-clear"
            title="Очистить поиск"
            aria-label="Очистить поиск"
            onClick={() => {
              setNow("");
              props.searchField.current?.focus();
            }}
          >
            <ClearIcon />
          </button>
        )}
      </label>

      <div class="console-filters" role="radiogroup" aria-label="Какие строки показывать">
        {filters.map((filter) => {
          const count = model.filterCount(filter.id);
          return (
            <button
              type="button"
              role="radio"
              class="console-filter"
              data-filter={filter.id}
              aria-checked={model.filter === filter.id}
              title={filter.hint}
              onClick={() => model.setFilter(filter.id)}
            >
              <span>{filter.label}</span>
              <span class="console-filter-count" data-filter={filter.id} data-some={count > 0}>
                {formatCount(count)}
              </span>
            </button>
          );
        })}
      </div>

      <div class="console-actions">
        <CopyButton enabled={props.canCopy} onCopy={props.onCopy} />
        <ActionButton
          id="logs"
          label="Журналы"
          hint="Открыть папку logs этой сборки: там latest.log и debug.log"
          enabled={props.canOpenLogs}
          onClick={props.onOpenLogs}
        >
          <FolderIcon />
        </ActionButton>
        {props.canStop && (
          <ActionButton id="stop" label="Остановить" hint="Остановить игру" enabled onClick={props.onStop}>
            <StopIcon />
          </ActionButton>
        )}
      </div>
    </div>
  );
}

function ActionButton(props: {
  id: string;
  label: string;
  hint: string;
  enabled: boolean;
  onClick: () => void;
  children: preact.ComponentChildren;
}) {
  return (
    <button
      type="button"
      class="console-action"
      data-action={props.id}
      title={props.hint}
      aria-label={props.label}
      disabled={!props.enabled}
      onClick={props.onClick}
    >
      {props.children}
      <span class="console-action-label">{props.label}</span>
    </button>
  );
}

function CopyButton({ enabled, onCopy }: { enabled: boolean; onCopy: () => Promise<boolean> }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <ActionButton
      id="copy"
      label="Копировать"
      hint="Скопировать строки, которые сейчас видны"
      enabled={enabled}
      onClick={() => {
        void onCopy().then((ok) => {
          if (!ok) return;
          clearTimeout(timer.current);
          setCopied(true);
          timer.current = setTimeout(() => setCopied(false), copiedMarkMs);
        });
      }}
    >
      <span class="console-action-icon" data-copied={copied}>
        {copied ? <CheckIcon /> : <CopyIcon />}
      </span>
    </ActionButton>
  );
}
