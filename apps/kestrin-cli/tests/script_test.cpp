// Step words, script reading and parsing, and capture bundle writing.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "artifacts.hpp"
#include "kit/temp_env.hpp"
#include "script.hpp"
#include "vornet-base/base64.hpp"

namespace s = kestrin_cli::script;

// A word without `=` starts a step, and the `key=value` words after it belong to that step. The
// split is at the first `=`, so `p=a=b` gives `a=b` and `=e` gives an empty key. A value that
// parses as JSON keeps its type (`3` is a number, `"3"` a string); other text stays as typed. A
// repeated key keeps its last value.
TEST(Script, Words) {
  auto steps = s::parse_words({"open", "path=/tmp/plan.pdf", "activate", "entry=3", "q=\"3\"", "state", "x=1", "x=2", "p=a=b", "=e"});
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].arguments["path"], "/tmp/plan.pdf");
  EXPECT_EQ((*steps)[1].arguments["entry"], 3);
  EXPECT_EQ((*steps)[1].arguments["q"], "3");
  EXPECT_EQ((*steps)[2].arguments, (nlohmann::json{{"x", 2}, {"p", "a=b"}, {"", "e"}}));
  EXPECT_EQ(s::parse_words({"=x"}).error(), "=x comes before any operation");
}

// Blank lines and lines whose first visible character is `#` are skipped; a `#` within a step is
// plain text. Line ends may be CRLF, and the last line needs none.
TEST(Script, Lines) {
  auto steps = s::parse_script("# c\n  # indented\n\n{\"operation\": \"state\"}\r\n{\"operation\": \"a#b\", \"arguments\": {\"k\": 1}}");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[1].operation, "a#b");
  // A script with no steps is an empty list, not an error.
  EXPECT_TRUE(s::parse_script("# only\n\n")->empty());
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"\n\n{\"operation\": \"state\", \"arguments\": null}", "Script line 3: arguments must be an object"},
      {"{\"operation\": 5}", "Script line 1: name the operation"},
      {"{\"path\": 1}", "Script line 1: name the operation"},
      {"{\"operation\": \"open\", \"path\": 1, \"b\": 2}", "Script line 1: unknown field b"},
      {"[1]", "Script line 1: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(s::parse_script(c.text).error(), c.error);
  // Only the prefix is checked, as the rest is the JSON parser's own wording.
  EXPECT_EQ(s::parse_script("{\"operation\": }").error().rfind("Script line 1: ", 0), 0u);
}

TEST(Script, ReadBound) {
  kit::TempDir dir;
  auto read_text = [&](const std::string& text) {
    auto p = dir / "s.txt";
    kit::write_file(p, std::vector<unsigned char>(text.begin(), text.end()));
    return s::read_script(::open(p.c_str(), O_RDONLY));
  };
  // The limit is inclusive: exactly `max_script` bytes are read, one more is refused.
  EXPECT_TRUE(read_text(std::string(s::max_script, '\n')));
  EXPECT_EQ(read_text(std::string(s::max_script + 1, '\n')).error(), "Script exceeds 16 MiB");
  // The byte 0xff never occurs in UTF-8, so this fails while reading, before any line is parsed.
  EXPECT_EQ(read_text("\xff\n").error().rfind("Cannot read the script: ", 0), 0u);
}

TEST(Bundles, WrittenWholeOrNotAtAll) {
  kit::TempDir dir;
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
  // `write` edits the reply it is given, so each case below works on a copy.
  nlohmann::json reply = {{"api", 1}, {"result", {{"png_base64", vornet::base64_encode(png)}, {"w", 1}}}};
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) {
    auto copy = reply;
    EXPECT_EQ(kestrin_cli::artifacts::write(dir.path(), bad, copy).error(), "Output must be a new bundle name, with no path components");
  }
  auto absent = reply;
  EXPECT_EQ(kestrin_cli::artifacts::write(dir / "absent", "x", absent).error(),
            "Cannot use artifact root " + (dir / "absent").string() + ": No such file or directory (os error 2)");
  // A reply without a picture must leave no directory behind.
  nlohmann::json no_png = {{"result", {{"status", "ready"}}}};
  EXPECT_EQ(kestrin_cli::artifacts::write(dir.path(), "x", no_png).error(), "Reply has no PNG");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  // A failure while writing state.json removes the half-written bundle.
  auto copy = reply;
  // Stands in for the file writer: it refuses `state.json` and passes every other file to the real
  // `create`, so the bundle fails part way.
  auto failing = [](const std::filesystem::path& p, std::string_view bytes) -> std::expected<void, std::string> {
    if (p.filename() == "state.json") return std::unexpected(std::string("No space left on device"));
    return kestrin_cli::artifacts::create(p, bytes);
  };
  EXPECT_EQ(kestrin_cli::artifacts::write_using(dir.path(), "half", copy, failing).error(), "No space left on device");
  EXPECT_FALSE(std::filesystem::exists(dir / "half"));
  // After a failure the reply is unchanged and still holds its picture, which lets the same copy
  // be written again below.
  EXPECT_EQ(copy, reply);
  // A relative root through a link gives an absolute, link-free bundle path.
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  ASSERT_TRUE(kestrin_cli::artifacts::write(dir / "link", "b", copy));
  // The temporary directory may itself lie below a link, so the expected path is made canonical
  // too. On success this path takes the place of the base64 picture in the reply.
  EXPECT_EQ(copy["result"]["artifact_bundle"], (std::filesystem::canonical(dir.path()) / "real" / "b").string());
  EXPECT_FALSE(copy["result"].contains("png_base64"));
  // The size is exact, so any change to the text of `complete.json` shows up here.
  EXPECT_EQ(kit::read_file(dir / "real" / "b" / "complete.json").size(), 62u);
}
