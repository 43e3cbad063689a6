// Game-log lines drawn by level: the console's log and the launcher's crash dialog share them.
import "../styles/logLines.css";

import { highlightRanges, type LogLine } from "../gameLog";

/** One line; with a search key (trimmed, lower-cased) its hits are marked. */
export function LogLineRow({ line, searchKey = "" }: { line: LogLine; searchKey?: string }) {
  return (
    <div key={line.seq} class="log-line" data-level={line.level}>
      {marked(line.text, searchKey)}
    </div>
  );
}

/** A block of lines, oldest first. */
export function LogLines({
  lines,
  searchKey = "",
  class: className = "",
}: {
  lines: readonly LogLine[];
  searchKey?: string;
  class?: string;
}) {
  return (
    <div class={`log-lines ${className}`.trim()}>
      {lines.map((line) => (
        <LogLineRow key={line.seq} line={line} searchKey={searchKey} />
      ))}
    </div>
  );
}

function marked(text: string, key: string) {
  const ranges = highlightRanges(text, key);
  if (ranges.length === 0) return text;
  const parts = [];
  let at = 0;
  for (const [start, end] of ranges) {
    if (start > at) parts.push(text.slice(at, start));
    parts.push(<mark class="log-hit">{text.slice(start, end)}</mark>);
    at = end;
  }
  if (at < text.length) parts.push(text.slice(at));
  return parts;
}
