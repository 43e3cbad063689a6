// The community card: which invite links it accepts and the live counts it may show.

export const shortLinkHost = "discord.gg";
export const mainHost = "discord.com";
export const builtInInvite = `https://${shortLinkHost}/duskhollow`;

const code = "([A-Za-z0-9_-]{2,100})";
const shortPath = new RegExp(`^/${code}/?$`);
const mainPath = new RegExp(`^/invite/${code}/?$`);

/** The invite code of an acceptable link, or null. */
export function inviteCode(link: string): string | null {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username || url.password || url.port) return null;
  const path = url.hostname === shortLinkHost ? shortPath : url.hostname === mainHost ? mainPath : null;
  return path?.exec(url.pathname)?.[1] ?? null;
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
