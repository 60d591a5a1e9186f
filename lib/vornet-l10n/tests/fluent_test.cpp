/*
 * Runs small Fluent sources through the parser and the formatter. bundle_of() parses a source,
 * adds it to a bundle for one locale and registers an UPPER function; run() finds a message by id,
 * formats its pattern with named arguments and can hand back the errors. Tests of broken or
 * duplicate entries call the parser and the bundle directly, because bundle_of() fails the test on
 * any parse or add error.
 */
#include <gtest/gtest.h>

#include "vornet-l10n/fluent.hpp"

namespace l10n_fluent_test {

namespace fl = vornet::localization::fluent;

namespace {

const std::string kFsi = "\u2068";
const std::string kPdi = "\u2069";

// Keeps a share of the parsed resource for as long as the bundle made from it is in use.
struct Fixture {
  std::shared_ptr<const fl::Resource> resource;
  fl::Bundle bundle;
};

// The locale decides which plural category a number falls into, so selector tests for another
// language must pass it.
Fixture bundle_of(std::string_view source, const std::string& locale = "en") {
  auto resource = std::make_shared<const fl::Resource>(fl::parse(source));
  EXPECT_TRUE(resource->errors.empty()) << fl::debug_listing(resource->errors);
  std::string error;
  auto bundle = fl::Bundle::create(locale, &error);
  EXPECT_TRUE(bundle) << error;
  EXPECT_TRUE(bundle->add_resource(resource).empty());
  bundle->add_function("UPPER", [](std::span<const fl::Value> args) -> fl::Value {
    // Returns an error value for a missing or non-string argument, which lets a test make a known
    // function fail by passing a number.
    if (args.empty() || !std::holds_alternative<std::string>(args[0])) return fl::ErrorValue{};
    std::string s = std::get<std::string>(args[0]);
    // std::toupper is undefined for negative values other than EOF, so the byte is converted to
    // unsigned char first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  });
  return {resource, std::move(*bundle)};
}

// errors_out is overwritten, not added to, so one vector can serve several calls and its size
// counts the last one. It is left untouched when the message is missing or has no value.
std::string run(const Fixture& f, std::string_view id, std::initializer_list<fl::Argument> args,
                std::vector<std::string>* errors_out = nullptr) {
  const auto* message = f.bundle.message(id);
  EXPECT_NE(message, nullptr) << id;
  if (!message || !message->value) return "<none>";
  std::vector<std::string> errors;
  auto text = f.bundle.format(*message->value, std::span<const fl::Argument>(args.begin(), args.size()), errors);
  if (errors_out) *errors_out = errors;
  return text;
}

}  // namespace

TEST(Fluent, PatternsKeepTheirShapeAcrossLinesAndIndentation) {
  const auto f = bundle_of(
      "## Resource comment\n"
      "# message comment\n"
      "plain = Just text\n"
      "block =\n"
      "    First line\n"
      "      indented more\n"
      "\n"
      "    after a blank line\n"
      "inline-then-block = Starts here\n"
      "    and continues   \n"
      "quoted = { \"{\" } braces { \"}\" }\n"
      "escaped = { \"\\u00E9\\\\\" }\n");
  EXPECT_EQ(run(f, "plain", {}), "Just text");
  // The common indent of four spaces is removed, so the line indented by six keeps two. The blank
  // line does not count towards that indent.
  EXPECT_EQ(run(f, "block", {}), "First line\n  indented more\n\nafter a blank line");
  // Spaces at the end of the pattern are dropped, while the line break inside it stays.
  EXPECT_EQ(run(f, "inline-then-block", {}), "Starts here\nand continues");
  // String literals are never isolated.
  EXPECT_EQ(run(f, "quoted", {}), "{ braces }");
  EXPECT_EQ(run(f, "escaped", {}), "\u00E9\\");
}

TEST(Fluent, PlaceablesAreIsolatedOnlyInPatternsOfSeveralElements) {
  const auto f = bundle_of(
      "alone = { $value }\n"
      "two = { $a } · { $b }\n"
      "call = Name: { UPPER($a) }\n");
  EXPECT_EQ(run(f, "alone", {{"value", std::string("x")}}), "x");
  // The dot between the values is an element too, which makes three and turns isolation on.
  EXPECT_EQ(run(f, "two", {{"a", std::string("1")}, {"b", fl::Number{2.5, std::nullopt}}}),
            kFsi + "1" + kPdi + " · " + kFsi + "2.5" + kPdi);
  EXPECT_EQ(run(f, "call", {{"a", std::string("ab")}}), "Name: " + kFsi + "AB" + kPdi);
}

TEST(Fluent, ResolutionErrorsAreReportedAndWrittenInPlace) {
  const auto f = bundle_of(
      "missing = Hello { $who }\n"
      "nofunc = { NOPE($x) } end\n"
      "failing = { UPPER($n) } end\n");
  std::vector<std::string> errors;
  // The unresolved variable is written as its own reference in braces, and isolated as its value
  // would be.
  EXPECT_EQ(run(f, "missing", {}, &errors), "Hello " + kFsi + "{$who}" + kPdi);
  EXPECT_EQ(errors.size(), 1U);
  // $x is passed, which leaves the unknown function as the single error.
  EXPECT_EQ(run(f, "nofunc", {{"x", std::string()}}, &errors), kFsi + "NOPE()" + kPdi + " end");
  EXPECT_EQ(errors.size(), 1U);
  // A function's own error value is written as its name without counting as an error.
  EXPECT_EQ(run(f, "failing", {{"n", fl::Number{1, std::nullopt}}}, &errors), kFsi + "UPPER()" + kPdi + " end");
  EXPECT_TRUE(errors.empty());
}

TEST(Fluent, SelectorsUseExactNumbersThenPluralCategories) {
  const auto en = bundle_of(
      "ago = { $n ->\n"
      "    [one] { $n } minute ago\n"
      "   *[other] { $n } minutes ago\n"
      "    [0] Just now\n"
      "}\n"
      "kind = { $k ->\n"
      "    [a] Alpha\n"
      "   *[b] Beta\n"
      "}\n");
  const auto num = [](double v) { return fl::Number{v, std::nullopt}; };
  // The [0] variant stands last, after the default, and still wins: exact numbers are tried before
  // categories, whatever the order in the source.
  EXPECT_EQ(run(en, "ago", {{"n", num(0)}}), "Just now");
  EXPECT_EQ(run(en, "ago", {{"n", num(1)}}), kFsi + "1" + kPdi + " minute ago");
  EXPECT_EQ(run(en, "ago", {{"n", num(5)}}), kFsi + "5" + kPdi + " minutes ago");
  // "1.0" with a visible fraction digit is not "one" in English.
  EXPECT_EQ(run(en, "ago", {{"n", fl::Number{1, 1}}}), kFsi + "1.0" + kPdi + " minutes ago");
  EXPECT_EQ(run(en, "kind", {{"k", std::string("a")}}), "Alpha");
  EXPECT_EQ(run(en, "kind", {{"k", std::string("zzz")}}), "Beta");
  std::vector<std::string> errors;
  // Without the selector's argument the default variant is used, and the missing variable counts
  // as an error.
  EXPECT_EQ(run(en, "kind", {}, &errors), "Beta");
  EXPECT_EQ(errors.size(), 1U);

  const auto ru = bundle_of(
      "files = { $n ->\n"
      "    [one] файл\n"
      "    [few] файла\n"
      "    [many] файлов\n"
      "   *[other] файла\n"
      "}\n",
      "ru");
  // 21 takes the form of 1 but 11 does not, and the fraction 1.5 falls to other. In this source
  // few and other share one word, so 3 and 1.5 give the same text.
  const struct {
    double n;
    const char* want;
  } cases[] = {{1, "файл"}, {21, "файл"}, {3, "файла"}, {5, "файлов"}, {11, "файлов"}, {1.5, "файла"}};
  for (const auto& c : cases) EXPECT_EQ(run(ru, "files", {{"n", num(c.n)}}), c.want) << c.n;
}

TEST(Fluent, BrokenEntriesAreReportedAndTheRestStillReads) {
  const struct {
    const char* source;
    std::size_t line;
  } cases[] = {
      {"ok = fine\nbad = { $x \nnext = good\n", 2},
      {"ok = fine\n-term = no terms\nnext = good\n", 2},
      {"ok = fine\nref = { other }\nnext = good\n", 2},
      {"ok = fine\nsel = { $n ->\n    [one] x\n}\nnext = good\n", 2},
      {"ok = fine\nempty =\nnext = good\n", 2},
      {"ok = fine\nclose = a } b\nnext = good\n", 2},
      {"ok = fine\n.attr = no attributes\nnext = good\n", 2},
  };
  for (const auto& c : cases) {
    const auto r = fl::parse(c.source);
    ASSERT_EQ(r.errors.size(), 1U) << c.source;
    EXPECT_EQ(r.errors[0].line, c.line) << c.source;
    // Only the ends of the list are fixed: reading must resume at next, even after a brace that
    // was never closed.
    ASSERT_GE(r.messages.size(), 2U) << c.source;
    EXPECT_EQ(r.messages.front().id, "ok");
    EXPECT_EQ(r.messages.back().id, "next") << c.source;
  }
}

TEST(Fluent, DuplicateIdentifiersAreOverridingErrors) {
  auto resource = std::make_shared<const fl::Resource>(fl::parse("a = one\na = two\n"));
  std::string error;
  auto bundle = fl::Bundle::create("en", &error);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->add_resource(resource).size(), 1U);
  // The first definition stays in use; the second is reported and not taken.
  EXPECT_EQ(bundle->message("a")->value->front().text, "one");
  EXPECT_FALSE(bundle->add_function("F", {}) && bundle->add_function("F", {}));
}

TEST(Fluent, PlainNumbersArePaddedToTheirFractionDigits) {
  EXPECT_EQ(fl::plain_number({3, std::nullopt}), "3");
  EXPECT_EQ(fl::plain_number({3, 2}), "3.00");
  // The digit count is a minimum: 3 with two digits is padded to 3.00, but 0.125 with one digit is
  // not cut.
  EXPECT_EQ(fl::plain_number({0.125, 1}), "0.125");
  // Large values are written out in full, without an exponent.
  EXPECT_EQ(fl::plain_number({1e21, std::nullopt}), "1000000000000000000000");
}

}  // namespace l10n_fluent_test
