// decode_manifest: optional nested messages, list order, merging, and the depth rule of the
// feature tree (group level n sits at depth 2n; level 50 may hold no option).
#include <gtest/gtest.h>

#include "service/proto_bytes.hpp"
#include "tessaron/core/service/proto/manifest.hpp"

namespace tessaron::core::proto {
namespace {

using testing::Wire;

// A chain of feature groups `levels` deep inside Manifest.features; the last group holds
// `last_options` options.
Wire feature_chain(int levels, int last_options) {
  // The innermost group, named g<levels>, is built first and then wrapped outwards. Each pass puts
  // the current group into a new option's field 6 (its groups) and puts that option into an outer
  // group's field 6 (its options). With levels = 3, g1 holds one option that holds g2, g2 holds
  // one option that holds g3, and g3 holds last_options options.
  Wire group;
  group.text(1, "g" + std::to_string(levels));
  // The trailing options carry only an id, so only the deepest group can have more than one option
  // or none at all.
  for (int i = 0; i < last_options; ++i) group.message(6, Wire().text(1, "o"));
  // The loop runs levels − 1 times, so feature_chain(50, …) makes 49 wrapping steps above g50.
  for (int level = levels - 1; level >= 1; --level) {
    Wire option;
    option.text(1, "o").message(6, group);
    Wire outer;
    outer.text(1, "g" + std::to_string(level)).message(6, option);
    group = outer;
  }
  // Field 1 of the feature model holds the groups, and field 13 of Manifest holds the feature
  // model. Going by the header's depth rule, g50 then sits at depth 100.
  return Wire().message(13, Wire().message(1, group));
}

// Proto3 has no presence for scalars, so an empty payload must equal a default Manifest. The
// optional submessages must also stay unset rather than be filled with defaults.
TEST(ManifestDecode, EmptyPayloadHasEveryDefault) {
  auto manifest = decode_manifest({});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(*manifest, Manifest{});
  EXPECT_FALSE(manifest->features);
  EXPECT_FALSE(manifest->fetch_tuning);
  EXPECT_EQ(manifest->platform, Platform::PLATFORM_UNSPECIFIED);
}

// Presence follows the field, not the content. An empty field 2 still gives an object, and an
// empty field 7 still gives a FetchTuning that equals the default.
TEST(ManifestDecode, OptionalMessagesAreAbsentUntilTheirFieldOccurs) {
  Wire body;
  body.message(5, Wire().text(1, "a.jar"));                     // no object
  body.message(5, Wire().text(1, "b.jar").message(2, Wire()));  // object without hash
  body.message(7, Wire());                                      // empty fetch tuning
  auto manifest = decode_manifest(body);
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_EQ(manifest->files.size(), 2u);
  EXPECT_EQ(manifest->files[0].path, "a.jar");
  EXPECT_FALSE(manifest->files[0].object);
  EXPECT_EQ(manifest->files[1].path, "b.jar");
  ASSERT_TRUE(manifest->files[1].object);
  EXPECT_FALSE(manifest->files[1].object->hash);
  ASSERT_TRUE(manifest->fetch_tuning);
  EXPECT_EQ(*manifest->fetch_tuning, FetchTuning{});
}

// Both occurrences merge into one FetchTuning. Field 1 appears only in the first and stays 100.
// Field 4 goes from 3 to 16 because the later value wins. Field 6 comes only from the second.
TEST(ManifestDecode, RepeatedFetchTuningMergesLaterValuesWinning) {
  Wire body;
  body.message(7, Wire().uint(1, 100).uint(4, 3));
  body.message(7, Wire().uint(4, 16).uint(6, 250));
  auto manifest = decode_manifest(body);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->fetch_tuning->chunk_size_bytes, 100u);
  EXPECT_EQ(manifest->fetch_tuning->max_parallel, 16u);
  EXPECT_EQ(manifest->fetch_tuning->backoff_base_ms, 250u);
}

TEST(ManifestDecode, UnknownFieldsAnywhereAreSkipped) {
  Wire body;
  // Field 1 is a known field (schema_version). Field 22 at the top level and field 11 inside the
  // file are unknown. Field 5 of the file is the known policy field, set after the unknown one.
  body.uint(1, 999).text(22, "future").message(5, Wire().text(1, "x").uint(11, 5).uint(5, 1));
  auto manifest = decode_manifest(body);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->schema_version, 999u);
  EXPECT_EQ(manifest->files.at(0).policy, kFilePolicyUser);
}

TEST(ManifestDecode, FilesWithTheVarintWireTypeFail) {
  // Field 5 is the files list, so a varint with that number is a type error rather than an unknown
  // field to skip.
  auto manifest = decode_manifest(Wire().uint(5, 1));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(),
            "failed to decode Protobuf message: Manifest.files: invalid wire type: Varint "
            "(expected LengthDelimited)");
}

TEST(ManifestDecode, DigestCutShortNamesTheWholePath) {
  // Every enclosing length is honest about the bytes that follow; only the digest claims more.
  Wire hash;
  // Field 1 of the hash is 2. Field 2 is a hand-written length-delimited key that claims 32 bytes,
  // but only three follow.
  hash.uint(1, 2).key(2, 2).varint(32).raw({1, 2, 3});
  // Wire::message derives every outer length from the real bytes, so the fault lies only in the
  // digest. The error then names the fields from the innermost outwards.
  auto manifest = decode_manifest(Wire().message(5, Wire().message(2, Wire().message(1, hash))));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(),
            "failed to decode Protobuf message: Hash.value: ObjectRef.hash: ManifestFile.object: "
            "Manifest.files: buffer underflow");
}

TEST(ManifestDecode, NonUtf8StringFailsTheWholeManifest) {
  Wire bad;
  // The length of 1 is true, but the single byte 0xff can never appear in UTF-8.
  bad.key(1, 2).varint(1).raw({0xff});
  // The valid field 2 before the bad file is not enough: one bad path rejects the whole manifest
  // instead of leaving that file out.
  auto manifest = decode_manifest(Wire().text(2, "pack").message(5, bad));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(),
            "failed to decode Protobuf message: ManifestFile.path: Manifest.files: invalid string "
            "value: data is not UTF-8 encoded");
}

TEST(ManifestDecode, FeatureTreeKeepsOrderAndSelectionNumbers) {
  Wire group;
  // Group fields used here are 1 (id), 4 (selection, a raw number) and 5 (required).
  group.text(1, "graphics").uint(4, 99).uint(5, 1);
  // Option fields used here are 1 (id), 4 (default_enabled) and 7 (meta). Inside meta, fields 4, 5
  // and 3 fill requires_, incompatible_with and added_size.
  group.message(6, Wire().text(1, "hd").uint(4, 1).message(
                       7, Wire().text(4, "graphics#base").text(5, "x#y").uint(3, 12)));
  // Field 5 is repeated on an option, so the two occurrences keep their order as "a" then "b".
  group.message(6, Wire().text(1, "low").text(5, "a").text(5, "b"));
  auto manifest = decode_manifest(
      Wire().message(13, Wire().message(1, group).message(1, Wire().text(1, "s").uint(4, 1))));
  ASSERT_TRUE(manifest) << manifest.error();
  const auto& groups = manifest->features->groups;
  ASSERT_EQ(groups.size(), 2u);
  // The selection 99 is kept as it was sent, even though it has no named constant.
  EXPECT_EQ(groups[0].selection, 99);
  EXPECT_TRUE(groups[0].required);
  ASSERT_EQ(groups[0].options.size(), 2u);
  EXPECT_EQ(groups[0].options[0].id, "hd");
  EXPECT_TRUE(groups[0].options[0].default_enabled);
  EXPECT_EQ(groups[0].options[0].meta->requires_, std::vector<std::string>{"graphics#base"});
  EXPECT_EQ(groups[0].options[0].meta->incompatible_with, std::vector<std::string>{"x#y"});
  EXPECT_EQ(groups[0].options[0].meta->added_size, 12u);
  EXPECT_EQ(groups[0].options[1].files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(groups[1].selection, kSelectionSingle);
}

TEST(ManifestDecode, FeatureGroupsGoDownToLevelFiftyWithoutOptions) {
  auto ok = decode_manifest(feature_chain(50, 0));
  ASSERT_TRUE(ok) << ok.error();
  const FeatureGroup* group = &ok->features->groups.at(0);
  int levels = 1;
  // Only the first option of each group is followed, because the chain gives every level one
  // option except the last, which has none. The walk ends on g50.
  while (!group->options.empty()) {
    group = &group->options.at(0).groups.at(0);
    ++levels;
  }
  EXPECT_EQ(levels, 50);
  EXPECT_EQ(group->id, "g50");

  // The same chain with one option in g50 pushes nesting one level past the limit.
  auto deep = decode_manifest(feature_chain(50, 1));
  ASSERT_FALSE(deep);
  // The error lists field names from the innermost outwards, so it starts at the failing depth and
  // ends at Manifest.features.
  EXPECT_TRUE(
      deep.error().starts_with("failed to decode Protobuf message: FeatureGroup.options: "
                               "FeatureOption.groups: FeatureGroup.options: "))
      << deep.error();
  EXPECT_TRUE(deep.error().ends_with(
      "FeatureGroup.options: FeatureModel.groups: Manifest.features: recursion limit reached"))
      << deep.error();
}

}  // namespace
}  // namespace tessaron::core::proto
