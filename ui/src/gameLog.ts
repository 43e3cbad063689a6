// The game's log as the launcher sends it: lines, the game's status and the snapshot, read
// defensively from the JSON of `game_console_snapshot`, `game_log_tail` and the game events.

export type LogLevel = "debug" | "info" | "warn" | "error";
export type LogStream = "out" | "err";

export interface LogLine {
  seq: number;
  stream: LogStream;
  level: LogLevel;
  text: string;
}

export type GameStatus =
  | { state: "idle" }
  | { state: "running" }
  | { state: "exited"; code: number; stopped: boolean };

export interface GameLogSnapshot {
  session: number;
  build: string;
  status: GameStatus;
  dropped: number;
  limit: number;
  textLimit: number;
  lines: LogLine[];
}

const levels: readonly string[] = ["debug", "info", "warn", "error"];

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null;
const count = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;

/** One line; an unknown level reads as info, a missing text as empty. */
export function readLogLine(value: unknown): LogLine | null {
  if (!isObject(value) || typeof value.seq !== "number") return null;
  // A well-formed line (all of them, from the launcher) is taken as it is: no copy of the
  // whole ring when a full snapshot arrives.
  if (
    typeof value.text === "string" &&
    (value.stream === "out" || value.stream === "err") &&
    levels.includes(value.level as string)
  ) {
    return value as unknown as LogLine;
  }
  return {
    seq: value.seq,
    stream: value.stream === "err" ? "err" : "out",
    level: (levels.includes(value.level as string) ? value.level : "info") as LogLevel,
    text: typeof value.text === "string" ? value.text : "",
  };
}

export function readLogLines(value: unknown): LogLine[] {
  if (!Array.isArray(value)) return [];
  const lines: LogLine[] = [];
  for (const item of value) {
    const line = readLogLine(item);
    if (line) lines.push(line);
  }
  return lines;
}

export function readGameStatus(value: unknown): GameStatus {
  if (!isObject(value)) return { state: "idle" };
  if (value.state === "running") return { state: "running" };
  if (value.state === "exited") {
    return {
      state: "exited",
      code: typeof value.code === "number" ? value.code : -1,
      stopped: value.stopped === true,
    };
  }
  return { state: "idle" };
}

export type SnapshotGame = Pick<GameLogSnapshot, "session" | "build" | "status">;

/** Which game a snapshot is of and its status, its lines left unread. */
export function readSnapshotGame(value: unknown): SnapshotGame {
  const json = isObject(value) ? value : {};
  return {
    session: count(json.session),
    build: typeof json.build === "string" ? json.build : "",
    status: readGameStatus(json.status),
  };
}

/** A snapshot; limits that are missing or not positive mean no limit. */
export function readSnapshot(value: unknown): GameLogSnapshot {
  const json = isObject(value) ? value : {};
  const limit = (v: unknown) => (typeof v === "number" && v > 0 ? v : Infinity);
  return {
    ...readSnapshotGame(json),
    dropped: count(json.dropped),
    limit: limit(json.limit),
    textLimit: limit(json.textLimit),
    lines: readLogLines(json.lines),
  };
}

/** The query as the search uses it: trimmed and lower-cased. */
export const searchKey = (query: string): string => query.trim().toLowerCase();

/**
 * The parts of `text` to mark for the search key `key` (already trimmed and lower-cased), as
 * [start, end) ranges, from the left without overlaps. When lower-casing changes the text's
 * length the positions no longer line up with the shown text, so nothing is marked.
 */
export function highlightRanges(text: string, key: string): [number, number][] {
  if (!key) return [];
  const lower = text.toLowerCase();
  if (lower.length !== text.length) return [];
  const ranges: [number, number][] = [];
  for (let at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + key.length)) {
    ranges.push([at, at + key.length]);
  }
  return ranges;
}
