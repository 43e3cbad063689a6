/*
 * Parses and applies log filters written as comma-separated directives. A bare level sets the
 * default, and "target=level" sets a level for a module path and everything below it. admits looks
 * for the longest directive target covering the record's target and compares the record's level
 * against that target's bound, or against the default when none covers it. from_env reads
 * TESSARON_LOG and falls back to the default filter when the variable is unset or unusable.
 */
#include <cstdlib>

#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/log_detail.hpp"
#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core::log::detail {

namespace {

std::optional<std::uint8_t> parse_level(std::string_view s) {
  // Case-insensitive: "WARN" and "warn" both match; "off" maps to 0, the lowest bound admits
  // compares against.
  const std::string lower = ascii_lower(s);
  if (lower == "off") return 0;
  if (lower == "error") return static_cast<std::uint8_t>(Level::Error);
  if (lower == "warn") return static_cast<std::uint8_t>(Level::Warn);
  if (lower == "info") return static_cast<std::uint8_t>(Level::Info);
  if (lower == "debug") return static_cast<std::uint8_t>(Level::Debug);
  if (lower == "trace") return static_cast<std::uint8_t>(Level::Trace);
  return std::nullopt;
}

// A module path: names of letters, digits and '_' joined by "::".
bool valid_target(std::string_view s) {
  if (s.empty()) return false;
  std::size_t name_length = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') {
      // Rejects a lone ':' and a leading "::", so "net:" and "::net" fail while "net::http"
      // passes.
      if (name_length == 0 || i + 1 >= s.size() || s[i + 1] != ':') return false;
      ++i;
      name_length = 0;
      // Rejects a trailing "::", such as "net::"; '-' below is accepted in names too.
      if (i + 1 >= s.size()) return false;
      continue;
    }
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!word) return false;
    ++name_length;
  }
  return true;
}

// `prefix` covers `target` itself and the module paths below it.
bool covers(std::string_view prefix, std::string_view target) {
  // "net" covers "net" and "net::http" but not "network", because the remainder must start with
  // "::".
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

}  // namespace

// Blank parts are skipped, so "warn,,net=debug" works. Any bad part rejects the whole string, and
// a string with only blanks yields no filter.
std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  bool any = false;
  while (true) {
    const auto comma = directives.find(',');
    const std::string_view part = trim_ascii_space(directives.substr(0, comma));
    if (!part.empty()) {
      any = true;
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        const auto level = parse_level(part);
        if (!level) return std::nullopt;
        filter.default_level_ = *level;
      } else {
        const std::string_view target = trim_ascii_space(part.substr(0, eq));
        const auto level = parse_level(trim_ascii_space(part.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        // A target given twice keeps its last level.
        std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == target; });
        filter.directives_.push_back(Directive{std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

Filter Filter::default_filter() {
  return *parse(kDefaultFilter);
}

Filter Filter::from_env() {
  const char* value = std::getenv("TESSARON_LOG");
  if (value != nullptr && utf8::is_valid(value)) {
    // An unset variable, invalid UTF-8 or an unparsable value all fall back to the default filter.
    if (auto filter = parse(value)) return *std::move(filter);
  }
  return default_filter();
}

bool Filter::admits(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // The longest covering target wins: with "net=info,net::http=trace", target "net::http::tls"
    // uses trace.
    if (covers(d.target, target) && (best == nullptr || d.target.size() > best->target.size())) {
      best = &d;
    }
  }
  // With no covering directive and no bare level, the bound is 0, the same as "off".
  const std::uint8_t max = best != nullptr ? best->max_level : default_level_.value_or(0);
  return static_cast<std::uint8_t>(level) <= max;
}

}  // namespace tessaron::core::log::detail
