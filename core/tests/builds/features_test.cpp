// Feature resolution as tables of small feature trees: which options become active, in which
// order, what pruning removes, and what the launch takes from the options and the manifest.
#include "tessaron/core/builds/features.hpp"

#include <gmock/gmock.h>

#include <algorithm>

#include "tessaron/core/base/log.hpp"

namespace tessaron::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Strings = std::vector<std::string>;

// One option described for table use. Brace lists fill the members in declaration order, so {"x",
// true, nested("deep"), {"g#y"}} sets id, default, groups and requirements.
struct OptionSpec {
  std::string id;
  bool default_enabled = false;
  std::vector<proto::FeatureGroup> groups = {};
  Strings requires_ = {};
  Strings incompatible_with = {};
  Strings files = {};
};

proto::FeatureOption option(OptionSpec spec) {
  proto::FeatureOption o;
  o.id = spec.id;
  o.default_enabled = spec.default_enabled;
  o.groups = std::move(spec.groups);
  o.files = std::move(spec.files);
  // Meta is created only when there is a requirement or a conflict, so plain options have no meta.
  if (!spec.requires_.empty() || !spec.incompatible_with.empty()) {
    o.meta.emplace();
    o.meta->requires_ = std::move(spec.requires_);
    o.meta->incompatible_with = std::move(spec.incompatible_with);
  }
  return o;
}

enum Mode { Single, Multi };

proto::FeatureGroup group(std::string id, Mode mode, bool required,
                          std::vector<OptionSpec> options) {
  proto::FeatureGroup g;
  g.id = std::move(id);
  // Multi is written as raw 2. The cases with 0 and 7 below show those values are also resolved as
  // multiple choice.
  g.selection = mode == Single ? proto::kSelectionSingle : 2;
  g.required = required;
  for (auto& spec : options) g.options.push_back(option(std::move(spec)));
  return g;
}

std::optional<proto::FeatureModel> model(std::vector<proto::FeatureGroup> groups) {
  return proto::FeatureModel{std::move(groups)};
}

// The active keys in resolution order.
Strings active_in_order(const std::optional<proto::FeatureModel>& features,
                        const FeatureSelection& selection) {
  // resolve_features returns a map keyed by address. Sorting (order, key) pairs recovers the order
  // in which options were resolved.
  const ActiveFeatures active = resolve_features(features, selection);
  std::vector<std::pair<std::uint64_t, std::string>> ordered;
  for (const auto& [key, option] : active) ordered.emplace_back(option.order, key);
  std::sort(ordered.begin(), ordered.end());
  Strings keys;
  for (auto& [order, key] : ordered) keys.push_back(key);
  return keys;
}

// Maps a group address to the option ids saved for it.
FeatureSelection saved(std::map<std::string, Strings> selected) {
  return FeatureSelection{std::move(selected)};
}

TEST(FeatureResolution, GroupRulesForSavedAndDefaultChoices) {
  // Builds a single group "g" with options a, b and c, where only the one named default_id is on
  // by default.
  const auto abc = [](Mode mode, bool required, std::string default_id = {}) {
    std::vector<OptionSpec> options;
    for (std::string id : {"a", "b", "c"}) options.push_back({id, id == default_id});
    return model({group("g", mode, required, options)});
  };
  // Starts from a multiple-choice group with a and b both default, then overwrites its raw
  // selection value.
  const auto with_selection = [](std::int32_t value) {
    proto::FeatureGroup g = group("g", Multi, false, {{"a", true}, {"b", true}});
    g.selection = value;
    return g;
  };
  struct Case {
    std::string name;
    std::optional<proto::FeatureModel> features;
    FeatureSelection selection;
    Strings active;
  };
  // Keys are group#option. A single group takes the first saved id in option order. Without a
  // usable saved id, a required single group takes the default or else the first option, while a
  // non-required one takes nothing, even when it has a default. A saved empty list in a
  // multiple-choice group gives nothing even when required, and unknown saved ids are skipped.
  const Case cases[] = {
      {"no features", std::nullopt, saved({{"g", {"a"}}}), {}},
      {"single, no default, not required", abc(Single, false), {}, {}},
      {"single, no default, required: first option", abc(Single, true), {}, {"g#a"}},
      {"single, default", abc(Single, false, "b"), {}, {"g#b"}},
      {"single, saved c b: option order wins",
       abc(Single, false),
       saved({{"g", {"c", "b"}}}),
       {"g#b"}},
      {"single, required, saved unknown id: the default",
       abc(Single, true, "c"),
       saved({{"g", {"zz"}}}),
       {"g#c"}},
      {"single, required, saved empty, no default: first",
       abc(Single, true),
       saved({{"g", {}}}),
       {"g#a"}},
      {"single, not required, saved unknown id: nothing",
       abc(Single, false, "c"),
       saved({{"g", {"zz"}}}),
       {}},
      {"multi, required, saved empty: nothing", abc(Multi, true, "a"), saved({{"g", {}}}), {}},
      {"multi, required, nothing saved: the defaults", abc(Multi, true, "b"), {}, {"g#b"}},
      {"multi, no default: nothing", abc(Multi, false), {}, {}},
      {"multi, saved in any order",
       abc(Multi, false, "a"),
       saved({{"g", {"c", "zz", "b"}}}),
       {"g#b", "g#c"}},
      {"saved entry for another address is ignored",
       abc(Single, false, "a"),
       saved({{"other", {"b"}}}),
       {"g#a"}},
      {"selection value 0 is multiple choice", model({with_selection(0)}), {}, {"g#a", "g#b"}},
      {"selection value 7 is multiple choice", model({with_selection(7)}), {}, {"g#a", "g#b"}},
      {"required single group without options", model({group("g", Single, true, {})}), {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(active_in_order(c.features, c.selection), c.active) << c.name;
  }
}

TEST(FeatureResolution, NestedGroupsResolveDepthFirstOnlyBelowChosenOptions) {
  // A nested group's address is its parent key, a slash, then its own id. Resolution is
  // depth-first: an option comes first, then the groups below it, then the next top-level group.
  const auto features = model({
      group("graphics", Single, false,
            {{"hd", true, {group("shaders", Multi, false, {{"soft", true}, {"sharp"}})}},
             {"low", false, {group("extra", Multi, false, {{"x", true}})}}}),
      group("audio", Multi, false, {{"music", true}}),
  });
  EXPECT_THAT(active_in_order(features, {}),
              ElementsAre("graphics#hd", "graphics#hd/shaders#soft", "audio#music"));
  EXPECT_THAT(active_in_order(features, saved({{"graphics#hd/shaders", {"sharp"}}})),
              ElementsAre("graphics#hd", "graphics#hd/shaders#sharp", "audio#music"));
  // The saved entry below hd is not looked at while low is chosen instead.
  EXPECT_THAT(
      active_in_order(features, saved({{"graphics", {"low"}}, {"graphics#hd/shaders", {"sharp"}}})),
      ElementsAre("graphics#low", "graphics#low/extra#x", "audio#music"));
  const auto active = resolve_features(features, {});
  // Order counts active options across the whole tree: hd 0, soft 1, music 2.
  EXPECT_EQ(active.at("graphics#hd").order, 0u);
  EXPECT_EQ(active.at("audio#music").order, 2u);
}

TEST(FeatureResolution, PruningDropsUnmetRequirementsAndLaterConflictsWithDescendants) {
  struct Case {
    std::string name;
    std::vector<OptionSpec> options;  // one multiple-choice group "g", every option default
    Strings active;
  };
  const auto nested = [](std::string id) {
    return std::vector<proto::FeatureGroup>{group("sub", Multi, false, {{id, true}})};
  };
  // x requires the missing g#y, so x goes together with its nested sub#deep. z requires x and goes
  // in the next pass, then w, which requires z. Only keep is left.
  const Case cases[] = {
      {"an unmet requirement removes the option and what is below it; a chain follows in later "
       "passes",
       {{"x", true, nested("deep"), {"g#y"}},
        {"z", true, {}, {"g#x"}},
        {"w", true, {}, {"g#z"}},
        {"keep", true}},
       {"g#keep"}},
      {"a met requirement keeps the option",
       {{"x", true, {}, {"g#y"}}, {"y", true}},
       {"g#x", "g#y"}},
      {"the later of a conflicting pair goes when it names the earlier",
       {{"p", true}, {"a", true}, {"b", true}, {"q", true, nested("deep"), {}, {"g#p"}}},
       {"g#p", "g#a", "g#b"}},
      {"the later goes when the earlier names it",
       {{"p", true, {}, {}, {"g#q"}}, {"a", true}, {"q", true}},
       {"g#p", "g#a"}},
      {"dropping a conflict leaves a requirement unmet for the next pass",
       {{"p", true}, {"q", true, {}, {}, {"g#p"}}, {"r", true, {}, {"g#q"}, {"g#p"}}},
       {"g#p"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(active_in_order(model({group("g", Multi, false, c.options)}), {}), c.active)
        << c.name;
  }
}

// Descendants are matched on b's key followed by a slash. A plain prefix match on "a#b" would also
// remove a#bc and a#b2 with its subgroup.
TEST(FeatureResolution, RemovingAKeyRemovesOnlyItsOwnDescendants) {
  // b requires a missing key; b2 and bc share its prefix but are not below it.
  const auto features =
      model({group("a", Multi, false,
                   {{"b", true, {group("g", Multi, false, {{"c", true}})}, {"a#missing"}},
                    {"bc", true},
                    {"b2", true, {group("g", Multi, false, {{"c", true}})}}})});
  EXPECT_THAT(active_in_order(features, {}), ElementsAre("a#bc", "a#b2", "a#b2/g#c"));
}

// Only on is active, so its files are the active ones. deep lies below on but is not a default, so
// d.jar stays out. optional_feature_files lists every file of every option at any depth, whether
// active or not, and shared.jar appears once.
TEST(FeatureSets, ActiveKeysAndFilesAgainstEveryOptionalFile) {
  const auto features =
      model({group("g", Multi, false,
                   {{"on",
                     true,
                     {group("n", Multi, false, {{"deep", false, {}, {}, {}, {"d.jar"}}})},
                     {},
                     {},
                     {"shared.jar", "on.jar"}},
                    {"off", false, {}, {}, {}, {"shared.jar", "off.jar"}}})});
  const FeatureSets sets = active_feature_sets(features, {});
  EXPECT_THAT(sets.keys, UnorderedElementsAre("g#on"));
  EXPECT_THAT(sets.files, UnorderedElementsAre("shared.jar", "on.jar"));
  EXPECT_THAT(optional_feature_files(features),
              UnorderedElementsAre("shared.jar", "on.jar", "off.jar", "d.jar"));

  // With no model, the saved choice is ignored and both sets are empty.
  const FeatureSets none = active_feature_sets(std::nullopt, saved({{"g", {"on"}}}));
  EXPECT_THAT(none.keys, IsEmpty());
  EXPECT_THAT(none.files, IsEmpty());
  EXPECT_THAT(optional_feature_files(std::nullopt), IsEmpty());
}

// Feature additions gather the args and classpath of active options in resolution order. The
// manifest pass then puts the manifest's args first and fills the classpath, its excludes and the
// main class from the manifest. Each unsafe classpath entry is dropped with one warning.
TEST(LaunchAdditions, ManifestFirstThenOptionsInOrderWithUnsafeClasspathDropped) {
  auto hd = option({"hd", true});
  hd.jvm_args = {"B"};
  hd.game_args = {"--hd"};
  // The ../ entry in an option's classpath is dropped while features are collected, so the first
  // warning comes from this call.
  hd.classpath = {"libs/hd.jar", "../escape.jar", "libs/hd2.jar"};
  auto later = option({"later", true});
  later.jvm_args = {"C"};
  proto::FeatureGroup g = group("g", Multi, false, {});
  g.options = {hd, later};
  const auto features = model({g});

  proto::Manifest manifest;
  manifest.jvm_args = {"A"};
  manifest.game_args = {"--base"};
  // An entry under .tessaron is dropped as a path into client state.
  manifest.classpath = {"libs/base.jar", ".tessaron/x.jar", "libs/tail.jar"};
  manifest.classpath_exclude = {"libs/old.jar"};

  log::CaptureScope capture("warn");
  LaunchAdditions additions = feature_launch_additions(features, {});
  EXPECT_EQ(additions, (LaunchAdditions{.jvm_args = {"B", "C"},
                                        .game_args = {"--hd"},
                                        .feature_classpath = {"libs/hd.jar", "libs/hd2.jar"}}));
  manifest_launch_additions(additions, manifest);
  // A comes before the feature args B and C. Feature classpath and manifest classpath stay in
  // separate lists.
  EXPECT_EQ(additions, (LaunchAdditions{.jvm_args = {"A", "B", "C"},
                                        .game_args = {"--base", "--hd"},
                                        .feature_classpath = {"libs/hd.jar", "libs/hd2.jar"},
                                        .classpath = {"libs/base.jar", "libs/tail.jar"},
                                        .classpath_exclude = {"libs/old.jar"},
                                        .main_class = std::nullopt}));
  const auto records = capture.records();
  // The capture at warn level holds exactly the two drop warnings, in the order the entries were
  // met.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "tessaron_core::features");
  EXPECT_EQ(records[0].message,
            "classpath entry dropped: unsafe segment in manifest path: ../escape.jar");
  EXPECT_EQ(records[1].message,
            "classpath entry dropped: manifest path targets client state: .tessaron/x.jar");

  manifest.main_class = "net.example.Main";
  manifest_launch_additions(additions, manifest);
  EXPECT_EQ(additions.main_class, "net.example.Main");
  manifest.main_class.clear();
  manifest_launch_additions(additions, manifest);
  // An empty main class leaves the value set by the earlier call in place.
  EXPECT_EQ(additions.main_class, "net.example.Main") << "an empty main class keeps the earlier";
}

}  // namespace
}  // namespace tessaron::core
