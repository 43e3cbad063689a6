/*
 * Pins the log filter's directive grammar and which records it admits. It also checks the fallback
 * used when TESSARON_LOG is bad or missing. CaptureScope records entries under its own filter and
 * hides an enclosing scope while it lives.
 */
#include <gtest/gtest.h>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/log_detail.hpp"

namespace tessaron::core::log::detail {
namespace {

struct Case {
  std::string_view directives;
  Level level;
  std::string_view target;
  bool admitted;
};

TEST(LogFilter, DirectivesTable) {
  // A directive is a bare level or target=level. A target covers itself and anything below it
  // after "::", and the longest matching target decides. Under
  // "tessaron_core::sync=trace,tessaron_core=warn", an info record from tessaron_core::state
  // matches only tessaron_core=warn and is dropped.
  const Case cases[] = {
      // The default filter.
      {kDefaultFilter, Level::Info, "other", true},
      {kDefaultFilter, Level::Debug, "other", false},
      {kDefaultFilter, Level::Debug, "tessaron_lib", true},
      {kDefaultFilter, Level::Debug, "tessaron_lib::commands", true},
      {kDefaultFilter, Level::Debug, "tessaron_core::sync", true},
      {kDefaultFilter, Level::Trace, "tessaron_core::sync", false},
      // Prefixes end at a module-path boundary.
      {kDefaultFilter, Level::Debug, "tessaron_library", false},
      {kDefaultFilter, Level::Debug, "tessaron_core_x::y", false},
      // A level alone applies to every target.
      {"warn", Level::Info, "tessaron_lib", false},
      {"warn", Level::Warn, "tessaron_core::sync", true},
      {"WARN", Level::Error, "x", true},
      // The most specific target wins, whatever the order.
      {"tessaron_core::sync=trace,tessaron_core=warn", Level::Trace, "tessaron_core::sync::x",
       true},
      {"tessaron_core::sync=trace,tessaron_core=warn", Level::Info, "tessaron_core::state", false},
      {"tessaron_core=warn,tessaron_core::sync=off", Level::Error, "tessaron_core::sync", false},
      {"debug,tessaron_core=error", Level::Warn, "tessaron_core", false},
      {"debug,tessaron_core=error", Level::Debug, "tessaron_lib", true},
      // Without a level alone, targets no directive names are off.
      {"tessaron_lib=info", Level::Error, "tessaron_core", false},
      {"tessaron_lib=info", Level::Info, "tessaron_lib::auth", true},
      // The last of repeated directives counts; blanks around parts are allowed.
      {"info, off", Level::Error, "x", false},
      {" a = debug , a=warn ", Level::Info, "a", false},
      {"off", Level::Error, "tessaron_lib", false},
  };
  for (const Case& c : cases) {
    const auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->admits(c.level, c.target), c.admitted)
        << c.directives << " / " << c.target << " / " << static_cast<int>(c.level);
  }
}

TEST(LogFilter, InvalidDirectivesDoNotParse) {
  // Refused: empty input, a bare target, an unknown level, an empty or malformed target, and
  // nothing after "=".
  for (std::string_view bad : {"", " , ", "verbose", "tessaron_lib", "tessaron_lib=loud", "=info",
                               "a:b=info", "a::=info", "info,x=", "a b=info"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
}

TEST(LogFilter, EnvironmentFallsBackToTheDefault) {
  ::setenv("TESSARON_LOG", "no such level", 1);
  // An unparsable value falls back to kDefaultFilter, which admits debug for tessaron_core but not
  // for other targets.
  EXPECT_TRUE(Filter::from_env().admits(Level::Debug, "tessaron_core"));
  EXPECT_FALSE(Filter::from_env().admits(Level::Debug, "hyper"));
  ::setenv("TESSARON_LOG", "warn", 1);
  EXPECT_FALSE(Filter::from_env().admits(Level::Info, "tessaron_lib"));
  ::setenv("TESSARON_LOG", "\xff=warn", 1);
  // A value that is not valid UTF-8 falls back the same way.
  EXPECT_TRUE(Filter::from_env().admits(Level::Debug, "tessaron_lib"));
  ::unsetenv("TESSARON_LOG");
  EXPECT_TRUE(Filter::from_env().admits(Level::Debug, "tessaron_lib"));
}

TEST(LogCapture, ScopeFilterDecidesWhatIsRecorded) {
  CaptureScope capture("warn,tessaron_core::sync=debug");
  EXPECT_FALSE(enabled(Level::Info, "tessaron_lib"));
  info("tessaron_lib", "dropped");
  warn("tessaron_lib", "kept", text("k", "v"));
  debug("tessaron_core::sync", "also kept", num("n", 3));
  // emit applies the scope's filter too, so this debug record for an unlisted target is dropped.
  emit(Record{Level::Debug, "tessaron_core::state", "filtered", {}});
  const std::vector<Record> expected = {
      {Level::Warn, "tessaron_lib", "kept", {{"k", "\"v\""}}},
      {Level::Debug, "tessaron_core::sync", "also kept", {{"n", "3"}}},
  };
  EXPECT_EQ(capture.records(), expected);
}

TEST(LogCapture, NestedScopeHidesTheOuterOneUntilItEnds) {
  CaptureScope outer;
  {
    CaptureScope inner;
    info("t", "inner");
    EXPECT_EQ(inner.records().size(), 1u);
  }
  info("t", "outer");
  ASSERT_EQ(outer.records().size(), 1u);
  EXPECT_EQ(outer.records()[0].message, "outer");
}

TEST(LogCapture, NothingIsEnabledWithoutLoggingOrScope) {
  EXPECT_FALSE(enabled(Level::Error, "tessaron_lib"));
}

}  // namespace
}  // namespace tessaron::core::log::detail
