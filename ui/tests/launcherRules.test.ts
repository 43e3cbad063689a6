import { describe, expect, it, vi } from "vitest";

import {
  buildBlock,
  buildTitle,
  canEditBuild,
  canSignOut,
  canStartRun,
  heroControls,
  installShown,
  loaderLabel,
  loaderName,
} from "../src/views/launcher/builds";
import { acceptedInvite, createCommunity, inviteOnline } from "../src/views/launcher/community";
import {
  activeKeys,
  chooseNone,
  chooseOption,
  type FeatureGroup,
  type FeatureMap,
  optionBlock,
} from "../src/views/launcher/features";
import { memoryRange } from "../src/views/launcher/memory";
import { bannerSource } from "../src/views/launcher/news";
import { build } from "./launcherBridge";

const opt = (id: string, extra: Record<string, unknown> = {}) => ({ id, title: id, ...extra });
const group = (id: string, selection: string, options: unknown[], extra: Record<string, unknown> = {}) =>
  ({ id, title: id, selection, options, ...extra }) as FeatureGroup;

// shaders (single, optional): a default, b; extras (several): x default, y needs shaders#b,
// z conflicts with x; x carries a nested single group of required options.
const model: FeatureGroup[] = [
  group("shaders", "single", [opt("a", { defaultEnabled: true }), opt("b")]),
  group("extras", "multi", [
    opt("x", {
      defaultEnabled: true,
      groups: [group("size", "single", [opt("s"), opt("m")], { required: true })],
    }),
    opt("y", { meta: { requires: ["shaders#b"] } }),
    opt("z", { meta: { incompatibleWith: ["extras#x"] } }),
  ]),
];

describe("mod selection", () => {
  it.each([
    { name: "defaults", map: {}, active: ["shaders#a", "extras#x", "extras#x/size#s"] },
    { name: "single keeps the first in the group order", map: { shaders: ["b", "a"] }, active: ["shaders#a", "extras#x", "extras#x/size#s"] },
    { name: "empty optional single", map: { shaders: [] }, active: ["extras#x", "extras#x/size#s"] },
    { name: "required single falls back", map: { "extras#x/size": ["gone"] }, active: ["shaders#a", "extras#x", "extras#x/size#s"] },
    { name: "unmet need pruned", map: { extras: ["y"] }, active: ["shaders#a"] },
    { name: "need met", map: { shaders: ["b"], extras: ["y"] }, active: ["shaders#b", "extras#y"] },
    {
      name: "later conflict pruned with its children kept off",
      map: { extras: ["x", "z"], "extras#x/size": ["m"] },
      active: ["shaders#a", "extras#x", "extras#x/size#m"],
    },
    { name: "pruning a parent drops its nested keys", map: { extras: ["x", "y"] }, active: ["shaders#a", "extras#x", "extras#x/size#s"] },
  ])("$name", ({ map, active }) => {
    expect(activeKeys(model, map as FeatureMap)).toEqual(active);
  });

  it("prunes an option whose need was pruned before it", () => {
    const chain: FeatureGroup[] = [
      group("g", "multi", [
        opt("p", { defaultEnabled: true, meta: { requires: ["g#missing"] } }),
        opt("q", { defaultEnabled: true, meta: { requires: ["g#p"] } }),
      ]),
    ];
    expect(activeKeys(chain, {})).toEqual([]);
  });

  it("blocks options by need and conflict, and chooses by group kind", () => {
    const active = new Set(activeKeys(model, {}));
    const extras = model[1];
    expect(optionBlock(extras.options[1], "extras#y", active)).toBe("Требует другую опцию");
    expect(optionBlock(extras.options[2], "extras#z", active)).toBe("Несовместимо с выбранным");
    expect(optionBlock(extras.options[0], "extras#x", active)).toBeNull();

    expect(chooseOption({}, model[0], "shaders", model[0].options[1], active)).toEqual({ shaders: ["b"] });
    expect(chooseOption({}, extras, "extras", extras.options[0], active)).toEqual({ extras: [] });
    expect(chooseOption({ extras: [] }, extras, "extras", extras.options[2], new Set())).toEqual({ extras: ["z"] });
    expect(chooseNone({ shaders: ["b"] }, "shaders")).toEqual({ shaders: [] });
  });
});

describe("builds as shown", () => {
  it("names loaders and the one build with a name of its own", () => {
    expect(["vanilla", "fabric", "quilt", "forge", "neoforge"].map(loaderName)).toEqual([
      "Vanilla", "Fabric", "Quilt", "Forge", "NeoForge",
    ]);
    expect([buildTitle("duskrpg"), buildTitle("other")]).toEqual(["DuskRPG", "other"]);
    const labels = [null, "  ", "", "forge", "custom"].map((loader) => loaderLabel(build("b", { loader }), "Сборка"));
    expect(labels).toEqual(["Сборка", "Сборка", "Сборка", "Forge", "custom"]);
  });

  it("badges blocked builds and shows stale installed builds as outdated", () => {
    expect(buildBlock(build("a", { locked: true, available: false }))?.badge).toBe("Нет доступа");
    expect(buildBlock(build("a", { available: false }))?.badge).toBe("Нет для вашей ОС");
    expect(buildBlock(build("a"))).toBeNull();
    expect(installShown(build("a", { install: "installed" }), ["a"])).toBe("outdated");
    expect(installShown(build("a", { install: "missing" }), ["a"])).toBe("missing");
    expect(installShown(build("a", { install: "installed" }), [])).toBe("installed");
  });
});

describe("what takes a press by phase and during a sign-out", () => {
  const none = { play: false, settings: false, mods: false, repair: false, save: false, signOut: false };
  it.each([
    { phase: "home", signingOut: false, extra: {}, shown: { play: true, settings: true, mods: true, repair: true, save: true, signOut: true } },
    { phase: "running", signingOut: false, extra: {}, shown: { ...none, settings: true, mods: true, save: true, signOut: true } },
    { phase: "syncing", signingOut: false, extra: {}, shown: none },
    { phase: "home", signingOut: false, extra: { locked: true }, shown: { play: false, settings: true, mods: true, repair: true, save: true, signOut: true } },
    { phase: "running", signingOut: false, extra: { available: false }, shown: { ...none, settings: true, mods: true, save: true, signOut: true } },
    { phase: "home", signingOut: true, extra: {}, shown: none },
    { phase: "running", signingOut: true, extra: {}, shown: none },
  ] as const)("$phase, signing out: $signingOut, $extra", ({ phase, signingOut, extra, shown }) => {
    const activity = { phase, signingOut };
    expect({
      ...heroControls(activity, build("a", extra)),
      save: canEditBuild(activity),
      signOut: canSignOut(activity),
    }).toEqual(shown);
    expect(canStartRun(activity)).toBe(shown.repair);
  });
});

describe("news banner", () => {
  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="],
    ["DATA:Image/webp;base64,UklGRg==", "DATA:Image/webp;base64,UklGRg=="],
    ["data:image/svg+xml,%3Csvg%2F%3E", "data:image/svg+xml,%3Csvg%2F%3E"],
    ["https://tracker.example/pixel.png", null],
    ["http://tracker.example/pixel.png", null],
    ["//tracker.example/pixel.png", null],
    ["/assets/island.png", null],
    ["blob:tessaron://app/1", null],
    ["data:text/html,<b>x</b>", null],
    [" data:image/png;base64,AA==", null],
    ["", null],
    [null, null],
  ])("%s → %s", (bannerDataUri, shown) => {
    expect(bannerSource({ bannerDataUri })).toBe(shown);
  });
});

describe("community invite", () => {
  it.each([
    ["https://discord.gg/dusk-Hollow_1", "https://discord.gg/dusk-Hollow_1"],
    ["https://discord.gg/abc/", "https://discord.gg/abc"],
    ["https://discord.com/invite/abc", "https://discord.gg/abc"],
    ["https://DISCORD.COM/invite/abc/", "https://discord.gg/abc"],
    ["http://discord.gg/abc", null],
    ["HTTPS://discord.gg/abc", "https://discord.gg/abc"],
    ["https://discord.gg:8443/abc", null],
    // A default port, a query or a fragment, also empty ones, are refused on the text itself.
    ["https://discord.gg:443/abc", null],
    ["https://discord.com:443/invite/abc", null],
    ["https://discord.gg:/abc", null],
    ["https://discord.gg/abc?x=1", null],
    ["https://discord.gg/abc?", null],
    ["https://discord.gg/abc#f", null],
    ["https://discord.com/invite/abc/#", null],
    [" https://discord.gg/abc", null],
    ["https://discord.gg/./abc", null],
    ["https://user@discord.gg/abc", null],
    ["https://u:p@discord.gg/abc", null],
    ["https://evil.example/abc", null],
    ["https://discord.gg.evil.example/abc", null],
    ["https://discord.gg/a", null],
    ["https://discord.gg/" + "a".repeat(101), null],
    ["https://discord.gg/ab%20c", null],
    ["https://discord.com/abc", null],
    ["https://discord.gg/invite/abc", null],
    ["", null],
  ])("%s → %s", (link, accepted) => {
    expect(acceptedInvite(link)).toBe(accepted);
  });

  it.each([
    [{ guild: { id: "1" }, approximate_presence_count: 5, approximate_member_count: 9 }, 5],
    [{ guild: { id: "1" }, approximate_presence_count: 0, approximate_member_count: 0 }, 0],
    [{ guild: {}, approximate_presence_count: 5, approximate_member_count: 9 }, null],
    [{ approximate_presence_count: 5, approximate_member_count: 9 }, null],
    [{ guild: { id: "1" }, approximate_presence_count: 10, approximate_member_count: 9 }, null],
    [{ guild: { id: "1" }, approximate_presence_count: -1, approximate_member_count: 9 }, null],
    [{ guild: { id: "1" }, approximate_presence_count: 1.5, approximate_member_count: 9 }, null],
    [{ guild: { id: "1" }, approximate_presence_count: "5", approximate_member_count: 9 }, null],
    [null, null],
  ])("counts of %j → %s", (answer, online) => {
    expect(inviteOnline(answer)).toBe(online);
  });
});

describe("community card refreshes", () => {
  it("replaces the link, fetches counts, skips while hidden or busy and hides on a bad link", async () => {
    vi.useFakeTimers();
    try {
      let invite: () => Promise<string> = async () => "https://discord.com/invite/dusk";
      let hidden = false;
      const fetched: string[] = [];
      const seen: unknown[] = [];
      const card = createCommunity({
        invoke: async <T>() => (await invite()) as T,
        fetchJson: async (url) => {
          fetched.push(url);
          return { guild: { id: "g" }, approximate_presence_count: 12, approximate_member_count: 40 };
        },
        hidden: () => hidden,
        onChange: (state) => seen.push(state),
      });
      expect(card.get()).toEqual({ link: "https://discord.gg/duskhollow", online: null });
      card.start();
      card.visible(); // skipped: the first refresh still runs
      await vi.advanceTimersByTimeAsync(0);
      expect(card.get()).toEqual({ link: "https://discord.gg/dusk", online: 12 });
      expect(fetched).toEqual(["https://discord.com/api/v10/invites/dusk?with_counts=true"]);

      hidden = true;
      await vi.advanceTimersByTimeAsync(60_000);
      expect(fetched).toHaveLength(1);

      hidden = false;
      invite = async () => {
        throw "offline";
      };
      card.visible();
      await vi.advanceTimersByTimeAsync(0);
      expect(card.get().link).toBe("https://discord.gg/duskhollow");

      invite = async () => "";
      await vi.advanceTimersByTimeAsync(60_000);
      expect(card.get()).toEqual({ link: null, online: null });
      card.stop();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("memory slider", () => {
  it.each([
    [{ maxMemoryMb: null, defaultMemoryMb: 4096, allowedMemoryMb: 12800 }, { min: 1024, max: 12800, start: 4096 }],
    [{ maxMemoryMb: 6144, defaultMemoryMb: 4096, allowedMemoryMb: 12800 }, { min: 1024, max: 12800, start: 6144 }],
    [{ maxMemoryMb: null, defaultMemoryMb: 4096, allowedMemoryMb: 2048 }, { min: 1024, max: 2048, start: 2048 }],
    [{ maxMemoryMb: 512, defaultMemoryMb: 4096, allowedMemoryMb: 800 }, { min: 1024, max: 1024, start: 1024 }],
  ])("%j → %j", (settings, range) => {
    expect(memoryRange(settings)).toEqual(range);
  });
});
