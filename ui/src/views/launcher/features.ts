// A build's optional mods: which options the saved choice makes active, and what the player may
// choose next. Groups nest under options, so every group and option has an address of its own.

export interface FeatureMeta {
  badge?: string | null;
  requires?: string[];
  incompatibleWith?: string[];
}

export interface FeatureOption {
  id: string;
  title: string;
  description?: string;
  defaultEnabled?: boolean;
  groups?: FeatureGroup[];
  meta?: FeatureMeta | null;
}

export interface FeatureGroup {
  id: string;
  title: string;
  description?: string;
  selection: string;
  required?: boolean;
  options: FeatureOption[];
}

/** Group address → ids of the chosen options. */
export type FeatureMap = Record<string, string[]>;

export const isSingle = (group: FeatureGroup) => group.selection === "single";

export const groupAddress = (parentKey: string | null, group: FeatureGroup) =>
  parentKey === null ? group.id : `${parentKey}/${group.id}`;

export const optionKey = (address: string, option: FeatureOption) => `${address}#${option.id}`;

function fallbackOption(group: FeatureGroup): FeatureOption | undefined {
  return group.options.find((option) => option.defaultEnabled) ?? group.options[0];
}

/** The options of a group that the map (or, without an entry, the defaults) chooses. */
export function chosenOptions(group: FeatureGroup, address: string, map: FeatureMap): FeatureOption[] {
  const ids = Object.hasOwn(map, address) ? map[address] : undefined;
  if (ids === undefined) {
    if (isSingle(group)) {
      const first =
        group.options.find((option) => option.defaultEnabled) ??
        (group.required ? group.options[0] : undefined);
      return first ? [first] : [];
    }
    return group.options.filter((option) => option.defaultEnabled);
  }
  const listed = group.options.filter((option) => ids.includes(option.id));
  if (!isSingle(group)) return listed;
  if (listed.length > 0) return [listed[0]];
  const fallback = group.required ? fallbackOption(group) : undefined;
  return fallback ? [fallback] : [];
}

interface ActiveEntry {
  key: string;
  order: number;
  requires: string[];
  incompatibleWith: string[];
}

function collect(groups: FeatureGroup[], parentKey: string | null, map: FeatureMap, out: ActiveEntry[]) {
  for (const group of groups) {
    const address = groupAddress(parentKey, group);
    for (const option of chosenOptions(group, address, map)) {
      const key = optionKey(address, option);
      out.push({
        key,
        order: out.length,
        requires: option.meta?.requires ?? [],
        incompatibleWith: option.meta?.incompatibleWith ?? [],
      });
      collect(option.groups ?? [], key, map, out);
    }
  }
}

/** The keys of the active options, in walking order, after unmet needs and conflicts are pruned. */
export function activeKeys(model: FeatureGroup[], map: FeatureMap): string[] {
  let entries: ActiveEntry[] = [];
  collect(model, null, map, entries);
  const rounds = entries.length + 1;
  for (let round = 0; round < rounds; round++) {
    const keys = new Set(entries.map((entry) => entry.key));
    let victim = entries.find((entry) => entry.requires.some((key) => !keys.has(key)));
    victim ??= entries.find((entry, index) =>
      entries
        .slice(0, index)
        .some(
          (earlier) =>
            entry.incompatibleWith.includes(earlier.key) ||
            earlier.incompatibleWith.includes(entry.key),
        ),
    );
    if (!victim) break;
    const gone = victim.key;
    entries = entries.filter((entry) => entry.key !== gone && !entry.key.startsWith(`${gone}/`));
  }
  return entries.map((entry) => entry.key);
}

/** Why an inactive option cannot be chosen now, or null. */
export function optionBlock(option: FeatureOption, key: string, active: ReadonlySet<string>): string | null {
  if (active.has(key)) return null;
  if ((option.meta?.requires ?? []).some((needed) => !active.has(needed))) {
    return "Требует другую опцию";
  }
  if ((option.meta?.incompatibleWith ?? []).some((other) => active.has(other))) {
    return "Несовместимо с выбранным";
  }
  return null;
}

/** The map after the player picks `option` in `group` (toggles it in a group of several). */
export function chooseOption(
  map: FeatureMap,
  group: FeatureGroup,
  address: string,
  option: FeatureOption,
  active: ReadonlySet<string>,
): FeatureMap {
  if (isSingle(group)) return { ...map, [address]: [option.id] };
  const current = chosenOptions(group, address, map).map((chosen) => chosen.id);
  const next = active.has(optionKey(address, option))
    ? current.filter((id) => id !== option.id)
    : current.includes(option.id)
      ? current
      : [...current, option.id];
  return { ...map, [address]: next };
}

/** The "Нет" choice of a single group that is not required. */
export const chooseNone = (map: FeatureMap, address: string): FeatureMap => ({ ...map, [address]: [] });
