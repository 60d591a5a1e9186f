// Every message the interface names without arguments must need none: a
// message with a placeable asked for as plain fails in every catalog and shows
// the unavailable text instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kestrin_build_paths.hpp"
#include "vornet-l10n/fluent.hpp"
#include "vornet-l10n/resources.hpp"

namespace {

namespace fs = std::filesystem;
namespace fl = vornet::localization::fluent;

// Declared ahead because the two overloads call each other: a pattern holds expressions, and an
// expression's variants hold patterns.
bool has_variable(const fl::Expression& e);
bool has_variable(const fl::Pattern& pattern) {
  for (const auto& element : pattern)
    if (element.expression && has_variable(*element.expression)) return true;
  return false;
}
// True for a variable itself, or for one nested at any depth in the arguments or in the text of a
// variant. One variant that uses a variable is enough.
bool has_variable(const fl::Expression& e) {
  if (e.kind == fl::Expression::Kind::Variable) return true;
  for (const auto& a : e.arguments)
    if (has_variable(a)) return true;
  for (const auto& v : e.variants)
    if (has_variable(v.value)) return true;
  return false;
}

// "file:line" of each plain use of an identifier in the interface's sources.
std::multimap<std::string, std::string> plain_uses() {
  // The scan works on text, so it finds identifiers written as a literal directly after the brace
  // on the same line.
  constexpr std::string_view opening = "msg::Plain{\"";
  // A multimap, because one identifier may be used in several places and each place is reported.
  std::multimap<std::string, std::string> out;
  for (const char* root : {"lib/vornet-desk/src", "apps"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KESTRIN_SOURCE_DIR) / root)) {
      if (!entry.is_regular_file()) continue;
      const auto ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".hpp") continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        // The search resumes one character after the last match, so several uses on one line are
        // found.
        for (auto at = line.find(opening); at != std::string::npos; at = line.find(opening, at + 1)) {
          // For msg::Plain{"abc"} at the start of a line, start is 12 and end is 15, which cuts
          // out abc.
          const auto start = at + opening.size();
          const auto end = line.find('"', start);
          if (end == std::string::npos) continue;
          out.emplace(line.substr(start, end - start), entry.path().filename().string() + ":" + std::to_string(n));
        }
      }
    }
  }
  return out;
}

TEST(PlainMessages, NeedNoArguments) {
  const auto english = fl::parse(vornet::localization::resources::catalogs().front().source);
  std::map<std::string, const fl::Message*> by_id;
  // Holds pointers into the parsed catalog, so `english` must stay alive and unchanged while the
  // map is used.
  for (const auto& m : english.messages) by_id[m.id] = &m;
  const auto uses = plain_uses();
  // Without this an empty scan would pass the loop below without checking anything.
  ASSERT_FALSE(uses.empty()) << "the scan found the interface's sources";
  for (const auto& [id, where] : uses) {
    const auto found = by_id.find(id);
    // An assertion, not an expectation, because the entry found is dereferenced next. The variable
    // check further down lets the loop go on, so one run reports each offending use.
    ASSERT_NE(found, by_id.end()) << where << ": " << id << " is not in the English catalog";
    ASSERT_TRUE(found->second->value) << where << ": " << id;
    EXPECT_FALSE(has_variable(*found->second->value)) << where << ": " << id << " takes arguments";
  }
}

}  // namespace
