/*
 * Turns a manifest's feature model and a saved selection into the active options and the launch
 * arguments they add. resolve_features walks the groups depth first, choosing options per group
 * from the saved ids or the defaults, and keys each one as its group address, #, and option id. It
 * numbers options in visit order and descends only into nested groups of chosen options. prune
 * then drops options with missing requirements or conflicts, one at a time with their subtrees,
 * and the other public calls read that result.
 */
#include "tessaron/core/builds/features.hpp"

#include <algorithm>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/store/manifest_path.hpp"

namespace tessaron::core {
namespace {

constexpr std::string_view kLogTarget = "tessaron_core::features";

using Options = std::vector<const proto::FeatureOption*>;

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The group's options, in the group's order, whose id is in the saved list.
Options collect_saved_options(const proto::FeatureGroup& group,
                              const std::vector<std::string>& saved) {
  Options out;
  for (const auto& option : group.options) {
    if (contains(saved, option.id)) out.push_back(&option);
  }
  return out;
}

Options collect_default_options(const proto::FeatureGroup& group) {
  Options out;
  for (const auto& option : group.options) {
    if (option.default_enabled) out.push_back(&option);
  }
  return out;
}

// A single-choice group without a usable choice: a required group still gets its first default
// option, else its first option.
Options required_fallback(const proto::FeatureGroup& group) {
  // A group that is not required may end up with nothing chosen, and an empty required group has
  // nothing to give.
  if (!group.required || group.options.empty()) return {};
  Options defaults = collect_default_options(group);
  return {defaults.empty() ? &group.options.front() : defaults.front()};
}

Options chosen_options(const proto::FeatureGroup& group, const std::string& address,
                       const FeatureSelection& selection) {
  const bool single = group.selection == proto::kSelectionSingle;
  // A saved entry wins even if it matches no option: a multi group then gets nothing rather than
  // its defaults, and a single group goes straight to the required fallback.
  const auto saved = selection.selected.find(address);
  if (saved != selection.selected.end()) {
    Options chosen = collect_saved_options(group, saved->second);
    if (!single) return chosen;
    if (chosen.empty()) return required_fallback(group);
    // A single choice keeps the first match in group order, not in saved order; saved [b, a] over
    // options a, b keeps a.
    chosen.resize(1);
    return chosen;
  }
  if (!single) return collect_default_options(group);
  Options defaults = collect_default_options(group);
  // Without a saved entry, a single group takes its first default, or the required fallback when
  // there is none.
  if (defaults.empty()) return required_fallback(group);
  defaults.resize(1);
  return defaults;
}

// order is the visit number and decides both prune priority and argument order; an option without
// meta gets no requirements or conflicts.
ActiveOption active_option(const proto::FeatureOption& option, std::uint64_t order) {
  ActiveOption out{.files = option.files,
                   .jvm_args = option.jvm_args,
                   .game_args = option.game_args,
                   .classpath = option.classpath,
                   .order = order};
  if (option.meta) {
    out.requires_ = option.meta->requires_;
    out.incompatible_with = option.meta->incompatible_with;
  }
  return out;
}

void resolve_group(const proto::FeatureGroup& group, const std::string& address,
                   const FeatureSelection& selection, ActiveFeatures& active,
                   std::uint64_t& counter) {
  std::vector<std::string> chosen_ids;
  for (const auto* option : chosen_options(group, address, selection)) {
    chosen_ids.push_back(option->id);
  }
  // Walks the group's own options so insertion and numbering follow manifest order; an option
  // whose id repeats an earlier one overwrites it under the same key.
  for (const auto& option : group.options) {
    if (!contains(chosen_ids, option.id)) continue;
    // Example: option fast in group gfx is keyed gfx#fast, and its nested group shader is
    // addressed gfx#fast/shader, whose options become gfx#fast/shader#x.
    const std::string key = address + "#" + option.id;
    active.insert_or_assign(key, active_option(option, counter++));
    for (const auto& nested : option.groups) {
      resolve_group(nested, key + "/" + nested.id, selection, active, counter);
    }
  }
}

// Removes `key` and every option of the groups below it ("<key>/…").
void remove_with_descendants(ActiveFeatures& active, const std::string& key) {
  active.erase(key);
  const std::string prefix = key + "/";
  // Descendant keys all start with key/, so in key order they sit together from lower_bound on,
  // and the loop stops at the first key without that prefix.
  auto it = active.lower_bound(prefix);
  while (it != active.end() && it->first.starts_with(prefix)) it = active.erase(it);
}

using Entry = ActiveFeatures::const_iterator;

// The key to remove in this pass: the first entry (by order) with a requirement that is not
// active, else the later entry of the first conflicting pair; none when nothing is left to drop.
std::optional<std::string> next_to_prune(const ActiveFeatures& active) {
  // Entries are re-sorted by visit order, because the map's key order does not follow the
  // manifest.
  std::vector<Entry> entries;
  for (auto it = active.begin(); it != active.end(); ++it) entries.push_back(it);
  std::stable_sort(entries.begin(), entries.end(),
                   [](Entry a, Entry b) { return a->second.order < b->second.order; });
  for (const Entry& e : entries) {
    for (const auto& required : e->second.requires_) {
      // Requirements name full keys such as gfx#fast; a missing requirement is handled before any
      // conflict is looked at.
      if (!active.contains(required)) return e->first;
    }
  }
  // Each pair is checked in both directions, and the later one is dropped. Example: a (order 0)
  // lists c (order 2) as incompatible, so c is dropped and a stays.
  for (std::size_t j = 1; j < entries.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      const Entry& later = entries[j];
      const Entry& earlier = entries[i];
      if (contains(later->second.incompatible_with, earlier->first) ||
          contains(earlier->second.incompatible_with, later->first)) {
        return later->first;
      }
    }
  }
  return std::nullopt;
}

// One entry and its subtree go per pass, so an option that loses a requirement through an earlier
// removal is caught in a later pass.
void prune(ActiveFeatures& active) {
  // Every pass removes at least one entry or ends the loop.
  for (std::size_t pass = 0, passes = active.size() + 1; pass < passes && !active.empty(); ++pass) {
    const auto key = next_to_prune(active);
    if (!key) return;
    remove_with_descendants(active, *key);
  }
}

// Gathers files of every option at every depth, whether chosen or not.
void collect_option_files(const std::vector<proto::FeatureGroup>& groups,
                          std::unordered_set<std::string>& out) {
  for (const auto& group : groups) {
    for (const auto& option : group.options) {
      out.insert(option.files.begin(), option.files.end());
      collect_option_files(option.groups, out);
    }
  }
}

void append_checked_classpath(const std::vector<std::string>& entries,
                              std::vector<std::string>& out) {
  for (const auto& entry : entries) {
    // Only the verdict is used: a valid entry is appended as written, and a rejected one is logged
    // and skipped while the rest go on.
    if (auto checked = validate_manifest_path(entry); !checked) {
      log::warn(kLogTarget, "classpath entry dropped: " + checked.error().text());
      continue;
    }
    out.push_back(entry);
  }
}

}  // namespace

ActiveFeatures resolve_features(const std::optional<proto::FeatureModel>& features,
                                const FeatureSelection& selection) {
  ActiveFeatures active;
  // Without a feature model nothing is active.
  if (!features) return active;
  std::uint64_t counter = 0;
  for (const auto& group : features->groups) {
    resolve_group(group, group.id, selection, active, counter);
  }
  prune(active);
  return active;
}

FeatureSets active_feature_sets(const std::optional<proto::FeatureModel>& features,
                                const FeatureSelection& selection) {
  FeatureSets sets;
  // files is the union over all surviving options, so a file shared by two options appears once.
  for (const auto& [key, option] : resolve_features(features, selection)) {
    sets.keys.insert(key);
    sets.files.insert(option.files.begin(), option.files.end());
  }
  return sets;
}

std::unordered_set<std::string> optional_feature_files(
    const std::optional<proto::FeatureModel>& features) {
  std::unordered_set<std::string> files;
  if (features) collect_option_files(features->groups, files);
  return files;
}

LaunchAdditions feature_launch_additions(const std::optional<proto::FeatureModel>& features,
                                         const FeatureSelection& selection) {
  const ActiveFeatures active = resolve_features(features, selection);
  std::vector<const ActiveOption*> ordered;
  // Sorted by visit order so arguments follow the manifest, with each parent before its nested
  // options.
  for (const auto& [key, option] : active) ordered.push_back(&option);
  std::sort(ordered.begin(), ordered.end(),
            [](const ActiveOption* a, const ActiveOption* b) { return a->order < b->order; });
  LaunchAdditions additions;
  for (const ActiveOption* option : ordered) {
    additions.jvm_args.insert(additions.jvm_args.end(), option->jvm_args.begin(),
                              option->jvm_args.end());
    additions.game_args.insert(additions.game_args.end(), option->game_args.begin(),
                               option->game_args.end());
    // Feature classpath entries go to feature_classpath, kept apart from the manifest's classpath
    // list.
    append_checked_classpath(option->classpath, additions.feature_classpath);
  }
  return additions;
}

void manifest_launch_additions(LaunchAdditions& additions, const proto::Manifest& manifest) {
  // Inserted at the front, so the manifest's own arguments come before any feature arguments
  // already in additions.
  additions.jvm_args.insert(additions.jvm_args.begin(), manifest.jvm_args.begin(),
                            manifest.jvm_args.end());
  additions.game_args.insert(additions.game_args.begin(), manifest.game_args.begin(),
                             manifest.game_args.end());
  append_checked_classpath(manifest.classpath, additions.classpath);
  // The exclude list is replaced, not merged; an empty main class leaves any earlier value in
  // place.
  additions.classpath_exclude = manifest.classpath_exclude;
  if (!manifest.main_class.empty()) additions.main_class = manifest.main_class;
}

}  // namespace tessaron::core
