// The log itself: chunks drawn once they come near the visible area (and always the last
// three), the rest holding their height; following the end; the floating button; the
// placeholders in place of the log.
import { Component } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { LogLineRow } from "../../components/logLines";
import type { LogLine } from "../../gameLog";
import { searchKey } from "../../gameLog";
import { drawMarginPx, lineHeightPx, nearChunks } from "./drawing";
import { ArrowDownIcon } from "./icons";
import type { Chunk, ConsoleModel } from "./model";
import { followButtonText, type Placeholder } from "./texts";

/** The newest chunks are drawn whatever the scroll position. */
export const alwaysDrawnChunks = 3;
/**
 * A drawn chunk's lines go in groups of this many sequence numbers. The engine lays out and
 * paints only the groups near the visible area (the rest keep their last height), and a batch of
 * new lines draws again only the groups it touched.
 */
export const groupSpan = 25;

interface GroupProps {
  lines: readonly LogLine[];
  filter: string;
  searchKey: string;
}

/**
 * One group of a chunk's visible lines. Its lines are a run of one seq-ordered chunk, which only
 * grows at its end and loses lines at its front, so the same first and last line and the same
 * count (for the same filter and search) are the same lines: the group is left as drawn.
 */
class LineGroup extends Component<GroupProps> {
  shouldComponentUpdate(next: GroupProps): boolean {
    const now = this.props;
    return (
      next.lines.length !== now.lines.length ||
      next.lines[0] !== now.lines[0] ||
      next.lines[next.lines.length - 1] !== now.lines[now.lines.length - 1] ||
      next.filter !== now.filter ||
      next.searchKey !== now.searchKey
    );
  }

  render({ lines, searchKey: key }: GroupProps) {
    return (
      <div class="console-lines" style={`contain-intrinsic-height: auto ${lines.length * lineHeightPx}px`}>
        {/* Called, not mounted: a group's lines need no component of their own each. */}
        {lines.map((line) => LogLineRow({ line, searchKey: key }))}
      </div>
    );
  }
}

/** The chunk's visible lines split by floor(seq / groupSpan), oldest first. */
function lineGroups(lines: readonly LogLine[]): { key: number; lines: LogLine[] }[] {
  const groups: { key: number; lines: LogLine[] }[] = [];
  let last: { key: number; lines: LogLine[] } | undefined;
  for (const line of lines) {
    const key = Math.floor(line.seq / groupSpan);
    if (last?.key !== key) groups.push((last = { key, lines: [] }));
    last.lines.push(line);
  }
  return groups;
}

interface ChunkProps {
  chunk: Chunk;
  lines: readonly LogLine[];
  version: number;
  /** The model's view epoch: a group of a new view is a new element (see render). */
  epoch: number;
  filter: string;
  searchKey: string;
  drawn: boolean;
  watch: (element: Element, chunk: Chunk) => void;
  unwatch: (element: Element) => void;
}

/** One chunk; it draws again only when its lines, the search or its drawn state change. */
class ChunkBlock extends Component<ChunkProps> {
  #placeholder: Element | null = null;

  #hold = (element: Element | null) => {
    if (this.#placeholder && this.#placeholder !== element) this.props.unwatch(this.#placeholder);
    this.#placeholder = element;
    if (element) this.props.watch(element, this.props.chunk);
  };

  componentWillUnmount(): void {
    this.#hold(null);
  }

  shouldComponentUpdate(next: ChunkProps): boolean {
    const now = this.props;
    return (
      next.lines !== now.lines ||
      next.version !== now.version ||
      next.epoch !== now.epoch ||
      next.filter !== now.filter ||
      next.searchKey !== now.searchKey ||
      next.drawn !== now.drawn
    );
  }

  componentDidUpdate(previous: ChunkProps): void {
    // The same block may stand for a new chunk of the same key (a new game session).
    if (this.#placeholder && previous.chunk !== this.props.chunk) {
      this.props.watch(this.#placeholder, this.props.chunk);
    }
  }

  render({ chunk, lines, epoch, filter, searchKey: key, drawn }: ChunkProps) {
    if (!drawn) {
      return (
        <div
          class="console-chunk"
          data-chunk={chunk.key}
          data-drawn="false"
          style={{ height: `${lines.length * lineHeightPx}px` }}
          ref={this.#hold}
        />
      );
    }
    // An element off screen keeps the height it was last laid out with, whatever its intrinsic
    // height now says; after a filter, search or session change every group is drawn anew
    // anyway, so a new element per view keeps the log's height equal to its lines.
    return (
      <div class="console-chunk" data-chunk={chunk.key} data-drawn="true">
        {lineGroups(lines).map((group) => (
          <LineGroup key={`${epoch}:${group.key}`} lines={group.lines} filter={filter} searchKey={key} />
        ))}
      </div>
    );
  }
}

export function LogArea({
  model,
  empty,
  onShowAll,
}: {
  model: ConsoleModel;
  empty: Placeholder | null;
  onShowAll: () => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const [, redraw] = useState(0);
  const drawn = useRef(new WeakSet<Chunk>());
  const observer = useRef<IntersectionObserver | null>(null);
  const watched = useRef(new WeakMap<Element, Chunk>());
  const follow = model.follow;
  const following = useRef(follow.following);

  const toBottom = () => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  const stick = () => {
    if (follow.sticks) toBottom();
  };
  const showFollow = () => {
    if (following.current !== follow.following) {
      following.current = follow.following;
      redraw((n) => n + 1);
    }
  };

  // Undrawn chunks report when they come within the margin of the visible area.
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const io = new IntersectionObserver(
      (entries) => {
        let changed = false;
        for (const entry of entries) {
          const chunk = watched.current.get(entry.target);
          if (!entry.isIntersecting || !chunk || drawn.current.has(chunk)) continue;
          drawn.current.add(chunk);
          io.unobserve(entry.target);
          watched.current.delete(entry.target);
          changed = true;
        }
        if (changed) redraw((n) => n + 1);
      },
      { root: el, rootMargin: `${drawMarginPx}px 0px` },
    );
    observer.current = io;
    // The first drawing happened before the observer existed.
    for (const element of el.querySelectorAll('.console-chunk[data-drawn="false"]')) io.observe(element);
    // A resize of the area or of its content keeps the end in view while following.
    const ro = new ResizeObserver(stick);
    ro.observe(el);
    if (content.current) ro.observe(content.current);
    const released = () => {
      if (follow.pointerReleased()) toBottom();
    };
    window.addEventListener("pointerup", released);
    window.addEventListener("pointercancel", released);
    return () => {
      io.disconnect();
      ro.disconnect();
      window.removeEventListener("pointerup", released);
      window.removeEventListener("pointercancel", released);
    };
  }, []);

  const watch = (element: Element, chunk: Chunk) => {
    watched.current.set(element, chunk);
    observer.current?.observe(element);
  };
  const unwatch = (element: Element) => {
    watched.current.delete(element);
    observer.current?.unobserve(element);
  };

  // Away from the end, the line at the top stays in place when the limits remove older lines
  // above it: the chunk at the top is noted before drawing and put back after.
  const anchor = useRef<{ key: string; offset: number } | null>(null);
  const drawnEpoch = useRef(model.viewEpoch);
  anchor.current =
    follow.sticks || drawnEpoch.current !== model.viewEpoch
      ? null
      : topChunk(scroller.current, content.current);
  // Another filter, query or session is other content: of the chunks drawn so far only those
  // near the visible area stay drawn, so that a search does not redraw every line ever shown.
  // Near where the new content will stand, not where the old one stood: after a search with few
  // hits nearly every chunk stood near, and clearing it drew them all in full.
  if (drawnEpoch.current !== model.viewEpoch) {
    if (scroller.current) drawn.current = nearChunks(scroller.current, model, follow.sticks);
  }

  // Every change of the shown lines keeps the end in view while following.
  useLayoutEffect(() => {
    const held = anchor.current;
    const el = scroller.current;
    drawnEpoch.current = model.viewEpoch;
    if (held && el) {
      const chunk = content.current?.querySelector<HTMLElement>(`[data-chunk="${held.key}"]`);
      if (chunk) {
        const moved = chunk.offsetTop - el.scrollTop - held.offset;
        if (moved !== 0) el.scrollTop += moved;
      }
    }
    stick();
    showFollow();
  });

  const key = searchKey(model.query);
  const chunks = model.chunks;
  const firstAlwaysDrawn = chunks.length - alwaysDrawnChunks;

  return (
    <div class="console-log-frame">
      <div
        ref={scroller}
        class="console-log"
        data-testid="console-log"
        tabIndex={0}
        onScroll={(event) => {
          const el = event.currentTarget;
          follow.scrolled(el.scrollHeight - el.scrollTop - el.clientHeight, performance.now());
          showFollow();
        }}
        onWheel={(event) => {
          if (event.deltaY < 0) follow.gesture(performance.now());
        }}
        onTouchMove={() => follow.gesture(performance.now())}
        onKeyDown={(event) => {
          if (event.key === "ArrowUp" || event.key === "PageUp" || event.key === "Home") {
            follow.gesture(performance.now());
          }
        }}
        onPointerDown={() => follow.pointerPressed(performance.now())}
      >
        <div ref={content} class="console-log-content" hidden={empty !== null}>
          {/* Kept while a placeholder hides them, so that an empty result and its end do not
              take every chunk down and build it again. */}
          {chunks.map((chunk, index) => {
            const isDrawn = index >= firstAlwaysDrawn || drawn.current.has(chunk);
            if (isDrawn) drawn.current.add(chunk);
            return (
              <ChunkBlock
                key={chunk.key}
                chunk={chunk}
                lines={model.visibleLines(chunk)}
                version={chunk.version}
                epoch={model.viewEpoch}
                filter={model.filter}
                searchKey={key}
                drawn={isDrawn}
                watch={watch}
                unwatch={unwatch}
              />
            );
          })}
        </div>
        {empty && <PlaceholderView placeholder={empty} onShowAll={onShowAll} />}
      </div>
      {!follow.following && empty === null && (
        <button
          type="button"
          class="console-jump"
          data-testid="console-jump"
          onClick={() => {
            follow.resume();
            toBottom();
            showFollow();
          }}
        >
          <ArrowDownIcon />
          <span>{followButtonText(follow.newLines)}</span>
        </button>
      )}
    </div>
  );
}

function topChunk(scroller: HTMLElement | null, content: HTMLElement | null) {
  if (!scroller || !content) return null;
  const top = scroller.scrollTop;
  for (const child of content.children) {
    const el = child as HTMLElement;
    if (el.offsetTop + el.offsetHeight > top) {
      return { key: el.dataset.chunk ?? "", offset: el.offsetTop - top };
    }
  }
  return null;
}

function PlaceholderView({ placeholder, onShowAll }: { placeholder: Placeholder; onShowAll: () => void }) {
  return (
    <div class="console-placeholder" data-testid="console-placeholder" data-placeholder={placeholder.id}>
      <div class="console-placeholder-title">{placeholder.title}</div>
      <div class="console-placeholder-text">{placeholder.text}</div>
      {placeholder.showAll && (
        <button type="button" class="console-placeholder-action" onClick={onShowAll}>
          Показать весь журнал
        </button>
      )}
    </div>
  );
}
