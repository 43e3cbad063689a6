// The values the launcher's commands answer, as the view reads them.
export type { LogLine } from "../../gameLog";

export interface Endpoint {
  id: string;
  baseUrl: string;
  healthy?: boolean;
  latencyMs?: number | null;
  isCurrent?: boolean;
}

export interface Account {
  uuid: string;
  name: string;
  endpointId: string;
}

export interface AuthStatus {
  signedIn: boolean;
  username?: string | null;
  uuid?: string | null;
}

export interface BuildSummary {
  name: string;
  minecraft: string;
  loader: string;
  sizeBytes: number;
  install: "installed" | "missing" | string;
  hasFeatures: boolean;
  available: boolean;
  platforms?: string[];
  locked: boolean;
  lockReason: string;
}

export interface ServerPlayers {
  online: number;
  max: number;
}

export interface PlayerCounts {
  perBuild: Record<string, ServerPlayers>;
  total: ServerPlayers;
}

export interface NewsEntry {
  id: string;
  title: string;
  body: string;
  publishedAtUnixNanos: number | string;
  tag: string | null;
  link: string | null;
  bannerDataUri: string | null;
}

export interface SyncProgressData {
  stage: string;
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  currentPath: string;
}

export type SyncEvent =
  | { event: "started" }
  | { event: "progress"; data: SyncProgressData }
  | { event: "finished"; data?: unknown }
  | { event: "failed"; data?: { message?: string } };

export interface GameExit {
  session: number;
  build: string;
  code: number;
  stopped: boolean;
}

export interface UpdateOffer {
  version: string;
  notes: string;
  mandatory: boolean;
  size: number;
  fileName: string;
  canInstall: boolean;
  blockedReason: string | null;
}

export interface GeneralSettings {
  installDir: string;
  defaultMemoryMb: number;
  endpoints: { id: string; baseUrl: string }[];
  version: string;
  gameConsole: boolean;
}

export interface MemorySettings {
  maxMemoryMb: number | null;
  defaultMemoryMb: number;
  allowedMemoryMb: number;
}
