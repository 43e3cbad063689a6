// The console's own texts: the status mark, the placeholders, the footer, the follow button.
import { formatCount, plural } from "../../format";
import type { GameStatus } from "../../gameLog";
import { searchKey } from "../../gameLog";
import type { ConsoleModel } from "./model";

export type StatusTone = "running" | "idle" | "ended" | "failed";

export function statusMark(status: GameStatus): { text: string; tone: StatusTone } {
  switch (status.state) {
    case "running":
      return { text: "Игра запущена", tone: "running" };
    case "idle":
      return { text: "Игра не запущена", tone: "idle" };
    case "exited":
      if (status.stopped) return { text: "Игра остановлена", tone: "ended" };
      if (status.code === 0) return { text: "Игра закрыта", tone: "ended" };
      return { text: `Игра завершилась с ошибкой · код ${status.code}`, tone: "failed" };
  }
}

export interface Placeholder {
  id: "never-ran" | "waiting" | "nothing-found";
  title: string;
  text: string;
  /** "Показать весь журнал" goes with the empty search result. */
  showAll?: boolean;
}

/** What stands in place of the log, in this order; null once lines are shown (or before ready). */
export function placeholder(model: ConsoleModel, visible: number): Placeholder | null {
  if (!model.ready) return null;
  if (model.session === 0) {
    return {
      id: "never-ran",
      title: "Игра ещё не запускалась",
      text: "Нажмите «Играть» в лаунчере — журнал игры появится здесь и будет обновляться сам.",
    };
  }
  if (model.total === 0) {
    return {
      id: "waiting",
      title: "Ждём первых строк",
      text: "Игра запускается, её журнал появится через пару секунд.",
    };
  }
  if (visible === 0) {
    return {
      id: "nothing-found",
      title: "Ничего не нашлось",
      text: "Под этот поиск и фильтр не подходит ни одна строка.",
      showAll: true,
    };
  }
  return null;
}

/** The footer's count: lines held, what the filter or search shows, the dropped note. */
export function footerSummary(model: ConsoleModel, visible: number): string {
  let text = `${formatCount(model.total)} ${plural(model.total, "строка", "строки", "строк")}`;
  const query = searchKey(model.query) !== "";
  if (query || model.filter !== "all") {
    text += ` · ${query ? "найдено" : "показано"} ${formatCount(visible)}`;
  }
  if (model.dropped > 0) {
    text += ` · первые ${formatCount(model.dropped)} уже не помещаются, весь журнал — в logs/latest.log`;
  }
  return text;
}

export function followButtonText(newLines: number): string {
  if (newLines <= 0) return "К последним строкам";
  return `${formatCount(newLines)} ${plural(newLines, "новая строка", "новые строки", "новых строк")}`;
}

/** "Ctrl + F — поиск", with the Command key on Apple systems. */
export function searchKeyHint(platform: string): string {
  return /mac|iphone|ipad/i.test(platform) ? "⌘ F — поиск" : "Ctrl + F — поиск";
}

/** Which toolbar buttons work now. */
export function toolbarState(model: ConsoleModel, visible: number) {
  return {
    copy: visible > 0,
    logs: model.session !== 0,
    stop: model.status.state === "running",
  };
}
