// Game log lines coloured by level, until the console view's shared line component is in.
import type { LogLine } from "../types";

export function LogLines({ lines }: { lines: LogLine[] }) {
  return (
    <div class="log-lines mono" data-testid="crash-log">
      {lines.map((line) => (
        <div class={`log-line level-${line.level}`} key={line.seq}>
          {line.text}
        </div>
      ))}
    </div>
  );
}
