// The console's state: the held lines of one game session in chunks of 200 sequence numbers,
// joined from the snapshot and the game events by sequence number, within the snapshot's
// limits, with per-chunk caches of the lines the filter and the search admit.
import {
  type GameStatus,
  type LogLevel,
  type LogLine,
  readGameStatus,
  readLogLines,
  readSnapshot,
  searchKey,
} from "../../gameLog";
import { FollowState } from "./follow";

export const chunkSpan = 200;
/** The launcher's game-log ring, held when no snapshot gave its limits. */
export const ringLineLimit = 50_000;
export const ringTextLimit = 16 * 1024 * 1024;
export const chunkKey = (seq: number): number => Math.floor(seq / chunkSpan);

export type FilterId = "all" | "warn" | "error";

export interface FilterInfo {
  id: FilterId;
  label: string;
  hint: string;
  levels: readonly LogLevel[];
}

export const filters: readonly FilterInfo[] = [
  { id: "all", label: "Все", hint: "Весь журнал", levels: ["debug", "info", "warn", "error"] },
  { id: "warn", label: "Предупреждения", hint: "Предупреждения и ошибки", levels: ["warn", "error"] },
  { id: "error", label: "Ошибки", hint: "Только ошибки", levels: ["error"] },
];

const filterById = new Map(filters.map((f) => [f.id, f]));
/** Each filter admits a part of what the filters before it admit. */
const filterRank = (id: FilterId): number => filters.findIndex((f) => f.id === id);

export interface Chunk {
  /** floor(seq / 200) of its lines. */
  readonly key: number;
  readonly lines: LogLine[];
  /** Raised on every change of `lines`; caches and drawn rows key on it. */
  version: number;
  cache?: { version: number; filter: FilterId; key: string; lines: readonly LogLine[] };
}

type Counts = Record<LogLevel, number>;
const noCounts = (): Counts => ({ debug: 0, info: 0, warn: 0, error: 0 });

let chunkIds = 0;
const newChunk = (line: LogLine): Chunk => ({ key: chunkKey(line.seq), lines: [line], version: ++chunkIds });

export class ConsoleModel {
  ready = false;
  session = 0;
  build = "";
  status: GameStatus = { state: "idle" };
  chunks: Chunk[] = [];
  total = 0;
  text = 0;
  nextSeq = 0;
  dropped = 0;
  limit = Infinity;
  textLimit = Infinity;
  counts: Counts = noCounts();
  /** The applied search text as typed (the search uses it trimmed and lower-cased). */
  query = "";
  filter: FilterId = "all";
  trouble: string | null = null;
  readonly follow = new FollowState();
  /** Raised on every change, so that views know when to draw again. */
  revision = 0;
  /** Raised when the lines shown change other than by appending (a new session, a filter). */
  viewEpoch = 0;

  readonly #listeners = new Set<(batch: boolean) => void>();
  /** Without a snapshot the game is not known: the first event that names one sets it. */
  #sessionFromEvent = false;

  /** `listener` hears every change; `batch` says it was new lines of the game and nothing else. */
  subscribe(listener: (batch: boolean) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #changed(batch = false): void {
    this.revision++;
    for (const listener of this.#listeners) listener(batch);
  }

  /** The answer of `game_console_snapshot`. */
  applySnapshot(value: unknown): void {
    const snapshot = readSnapshot(value);
    this.#clear();
    this.session = snapshot.session;
    this.build = snapshot.build;
    this.status = snapshot.status;
    this.dropped = snapshot.dropped;
    this.limit = snapshot.limit;
    this.textLimit = snapshot.textLimit;
    this.#sessionFromEvent = false;
    this.#append(snapshot.lines);
    const last = snapshot.lines.at(-1);
    this.nextSeq = last ? last.seq + 1 : 0;
    this.ready = true;
    this.viewEpoch++;
    this.#changed();
  }

  snapshotFailed(text: string): void {
    this.ready = true;
    this.trouble = text;
    this.limit = ringLineLimit;
    this.textLimit = ringTextLimit;
    this.#sessionFromEvent = true;
    this.#changed();
  }

  #takeSession(session: unknown, status: GameStatus): void {
    if (!this.#sessionFromEvent || typeof session !== "number") return;
    this.#sessionFromEvent = false;
    this.session = session;
    this.status = status;
    this.viewEpoch++;
    this.#changed();
  }

  /** `game:started` {session, build}. */
  applyStarted(payload: unknown): void {
    const p = payload as { session?: unknown; build?: unknown } | null;
    if (typeof p?.session !== "number") return;
    this.#sessionFromEvent = false;
    this.#clear();
    this.session = p.session;
    this.build = typeof p.build === "string" ? p.build : "";
    this.status = { state: "running" };
    this.follow.resume();
    this.viewEpoch++;
    this.#changed();
  }

  /** `game:log` {session, lines}: answers how many of the appended lines are visible. */
  applyLog(payload: unknown): number {
    const p = payload as { session?: unknown; lines?: unknown } | null;
    this.#takeSession(p?.session, { state: "running" });
    if (p?.session !== this.session) return 0;
    const fresh = readLogLines(p.lines).filter((line) => line.seq >= this.nextSeq);
    if (fresh.length === 0) return 0;
    this.#append(fresh);
    this.nextSeq = fresh[fresh.length - 1].seq + 1;
    const visible = this.#admits();
    let shown = 0;
    for (const line of fresh) if (visible(line)) shown++;
    // Lines that the limits removed at once are not counted as new; the count stays an upper
    // bound of what the player finds below.
    this.follow.linesAdded(shown);
    this.#changed(true);
    return shown;
  }

  /** `game:exit` {session, code, stopped}. */
  applyExit(payload: unknown): void {
    const p = payload as { session?: unknown; code?: unknown; stopped?: unknown } | null;
    this.#takeSession(p?.session, this.status);
    if (p?.session !== this.session) return;
    this.status = readGameStatus({ state: "exited", code: p.code, stopped: p.stopped });
    this.#changed();
  }

  setFilter(filter: FilterId): void {
    if (filter === this.filter) return;
    this.filter = filter;
    this.#viewChanged();
  }

  setQuery(query: string): void {
    if (query === this.query) return;
    const sameKey = searchKey(query) === searchKey(this.query);
    this.query = query;
    if (sameKey) return;
    this.#viewChanged();
  }

  /** "Показать весь журнал": no query, every level. */
  showAll(): void {
    this.query = "";
    this.filter = "all";
    this.#viewChanged();
  }

  setTrouble(text: string | null): void {
    this.trouble = text;
    this.#changed();
  }

  /** The chunk's lines that the filter and the query admit (cached per chunk). */
  visibleLines(chunk: Chunk): readonly LogLine[] {
    const key = searchKey(this.query);
    if (this.filter === "all" && !key) return chunk.lines;
    const cache = chunk.cache?.version === chunk.version ? chunk.cache : undefined;
    if (cache && cache.filter === this.filter && cache.key === key) return cache.lines;
    // A query that only grew, under the same or a narrower filter, admits a part of what the
    // cached lines hold: only those are searched again.
    const narrowed = cache && key.includes(cache.key) && filterRank(this.filter) >= filterRank(cache.filter);
    const lines = (narrowed ? cache.lines : chunk.lines).filter(this.#admits());
    chunk.cache = { version: chunk.version, filter: this.filter, key, lines };
    return lines;
  }

  visibleCount(): number {
    let n = 0;
    for (const chunk of this.chunks) n += this.visibleLines(chunk).length;
    return n;
  }

  /** The texts of the visible lines, one a line, as "Копировать" takes them. */
  visibleText(): string {
    const texts: string[] = [];
    for (const chunk of this.chunks) for (const line of this.visibleLines(chunk)) texts.push(line.text);
    return texts.join("\n");
  }

  /** Held lines that a filter admits. */
  filterCount(filter: FilterId): number {
    if (filter === "all") return this.total;
    if (filter === "warn") return this.counts.warn + this.counts.error;
    return this.counts.error;
  }

  #admits(): (line: LogLine) => boolean {
    const levels = filterById.get(this.filter)?.levels ?? [];
    const key = searchKey(this.query);
    const all = this.filter === "all";
    if (!key) return all ? () => true : (line) => levels.includes(line.level);
    return (line) => (all || levels.includes(line.level)) && line.text.toLowerCase().includes(key);
  }

  #viewChanged(): void {
    this.follow.viewChanged();
    this.viewEpoch++;
    this.#changed();
  }

  #clear(): void {
    this.chunks = [];
    this.total = 0;
    this.text = 0;
    this.nextSeq = 0;
    this.dropped = 0;
    this.counts = noCounts();
  }

  #append(lines: readonly LogLine[]): void {
    let last = this.chunks.at(-1);
    let touched: Chunk | undefined;
    for (const line of lines) {
      if (last && chunkKey(last.lines[0].seq) === chunkKey(line.seq)) {
        last.lines.push(line);
        touched = last;
      } else {
        if (touched) touched.version = ++chunkIds;
        last = newChunk(line);
        this.chunks.push(last);
        touched = undefined;
      }
      this.counts[line.level]++;
      this.total++;
      this.text += line.text.length;
    }
    if (touched) touched.version = ++chunkIds;
    this.#enforceLimits();
  }

  /** Removes lines from the front until both limits hold: whole chunks, then single lines. */
  #enforceLimits(): void {
    const over = () => this.total > this.limit || this.text > this.textLimit;
    if (!over()) return;
    let whole = 0;
    for (const chunk of this.chunks) {
      let cut = 0;
      while (cut < chunk.lines.length && over()) this.#forget(chunk.lines[cut++]);
      if (cut === chunk.lines.length) {
        whole++;
        continue;
      }
      if (cut > 0) {
        chunk.lines.splice(0, cut);
        chunk.version = ++chunkIds;
      }
      break;
    }
    if (whole > 0) this.chunks.splice(0, whole);
  }

  #forget(line: LogLine): void {
    this.counts[line.level]--;
    this.total--;
    this.text -= line.text.length;
    this.dropped++;
  }
}
