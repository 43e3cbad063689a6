// The reader of a build's saved feature choice: the record, its one-element sequence form, and
// what is refused.
#include <gtest/gtest.h>

#include "tessaron/core/config/client_config.hpp"

namespace tessaron::core {
namespace {

using Selected = std::map<std::string, std::vector<std::string>>;

TEST(FeatureSelectionReader, ReadsTheRecordAndTheSequenceForm) {
  struct Case {
    std::string text;
    Selected selected;
  };
  // Unknown keys are skipped and a repeated address keeps the last list. A one-element array is
  // read as the record's selected map, and an empty array gives an empty selection.
  const Case cases[] = {
      {R"({"selected":{"g":["a","b"],"g#a/n":[]}})", {{"g", {"a", "b"}}, {"g#a/n", {}}}},
      {R"({})", {}},
      {R"({"other":1,"selected":{"g":["a"]}})", {{"g", {"a"}}}},
      {R"({"selected":{"g":["a"],"g":["b"]}})", {{"g", {"b"}}}},  // a repeated address: the last
      {R"([{"g":["c"]}])", {{"g", {"c"}}}},
      {R"([])", {}},
  };
  for (const auto& c : cases) {
    auto read = parse_feature_selection(c.text);
    ASSERT_TRUE(read) << c.text << " -> " << read.error();
    EXPECT_EQ(read->selected, c.selected) << c.text;
  }
}

TEST(FeatureSelectionReader, RefusesDuplicatesExtraElementsAndWrongTypes) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The sequence form takes exactly one element, so two are a length error. A repeated field of
  // the record is refused, unlike a repeated address inside selected.
  const Case cases[] = {
      {R"({"selected":{},"selected":{}})", "duplicate field `selected`"},
      {R"([{},{}])", "invalid length 2, expected struct FeatureSelection with 1 element"},
      {R"({"selected":{"g":"a"}})", "invalid type: string \"a\", expected a sequence"},
      {R"({"selected":[]})", "invalid type: sequence, expected a map"},
      {R"("x")", "invalid type: string \"x\", expected struct FeatureSelection"},
  };
  for (const auto& c : cases) {
    auto read = parse_feature_selection(c.text);
    ASSERT_FALSE(read) << c.text;
    // Only the prefix is compared, since the column after it depends on the input.
    EXPECT_TRUE(read.error().starts_with(c.error + " at line 1 column ")) << read.error();
  }
}

}  // namespace
}  // namespace tessaron::core
