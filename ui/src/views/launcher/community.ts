// The community card: which invite links it accepts and the live counts it may show.

export const shortLinkHost = "discord.gg";
// The page's content security policy lets it connect to this host's https origin alone
// (ui/native/serving.cpp): the invite counts are the one request the page makes itself.
export const mainHost = "discord.com";
export const builtInInvite = `https://${shortLinkHost}/duskhollow`;

const code = "([A-Za-z0-9_-]{2,100})";
const shortPath = new RegExp(`^/${code}/?$`);
const mainPath = new RegExp(`^/invite/${code}/?$`);
// The text itself is read, not a parsed URL: parsing drops a default port and an empty query
// or fragment, and would let such links through. Scheme and host compare without case.
const linkParts = /^https:\/\/([^/?#]*)(\/[^?#]*)$/i;

/** The invite code of an acceptable link, or null. */
export function inviteCode(link: string): string | null {
  const parts = linkParts.exec(link);
  if (!parts) return null;
  // Only a bare host: no user, no password, no port (not even an empty one).
  const host = parts[1].toLowerCase();
  const path = host === shortLinkHost ? shortPath : host === mainHost ? mainPath : null;
  return path?.exec(parts[2])?.[1] ?? null;
}

/** An acceptable link in its short-link form, or null. */
export function acceptedInvite(link: string): string | null {
  const found = inviteCode(link);
  return found === null ? null : `https://${shortLinkHost}/${found}`;
}

export const inviteInfoUrl = (inviteCodeText: string) =>
  `https://${mainHost}/api/v10/invites/${encodeURIComponent(inviteCodeText)}?with_counts=true`;

/** The online count of the chat service's invite information, or null when it does not fit. */
export function inviteOnline(answer: unknown): number | null {
  if (typeof answer !== "object" || answer === null) return null;
  const info = answer as Record<string, unknown>;
  const guild = info.guild;
  const hasGuild =
    typeof guild === "object" && guild !== null ? Object.keys(guild).length > 0 : Boolean(guild);
  const online = info.approximate_presence_count;
  const members = info.approximate_member_count;
  if (!hasGuild || !Number.isSafeInteger(online) || !Number.isSafeInteger(members)) return null;
  if ((online as number) < 0 || (online as number) > (members as number)) return null;
  return online as number;
}

export const communityEveryMs = 60_000;
export const inviteInfoTimeoutMs = 8_000;

export interface CommunityState {
  /** The accepted invite link in its short form; null hides the card. */
  link: string | null;
  online: number | null;
}

export interface CommunityDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** GETs the chat service's invite information without credentials; rejects on trouble. */
  fetchJson(url: string, timeoutMs: number): Promise<unknown>;
  hidden(): boolean;
  onChange(state: CommunityState): void;
}

/** Fetches JSON without credentials, aborted after `timeoutMs`. */
export async function fetchJsonOnce(url: string, timeoutMs: number): Promise<unknown> {
  const answer = await fetch(url, {
    credentials: "omit",
    signal: AbortSignal.timeout(timeoutMs),
  });
  if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
  return await answer.json();
}

/** The card's refreshes: at once, every minute and when the page is shown again. */
export function createCommunity(deps: CommunityDeps) {
  let state: CommunityState = { link: builtInInvite, online: null };
  let running = false;
  let timer: ReturnType<typeof setInterval> | null = null;
  const publish = (next: CommunityState) => {
    state = next;
    deps.onChange(state);
  };

  async function refresh() {
    if (running || deps.hidden()) return;
    running = true;
    try {
      let text: string;
      try {
        text = String(await deps.invoke<string>("discord_invite"));
      } catch {
        text = builtInInvite;
      }
      const link = acceptedInvite(text);
      if (!link) {
        publish({ link: null, online: null });
        return;
      }
      let online: number | null = null;
      try {
        online = inviteOnline(await deps.fetchJson(inviteInfoUrl(inviteCode(link)!), inviteInfoTimeoutMs));
      } catch {
        /* no count */
      }
      publish({ link, online });
    } finally {
      running = false;
    }
  }

  return {
    get: () => state,
    start() {
      void refresh();
      timer ??= setInterval(() => void refresh(), communityEveryMs);
    },
    visible: () => void refresh(),
    stop() {
      if (timer) clearInterval(timer);
      timer = null;
    },
  };
}
