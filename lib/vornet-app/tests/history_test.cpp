/*
 * Checks a most-recent-first list of absolute paths and its JSON form, in which each path is
 * written as the lowercase hex of its raw bytes. Decoding is all or nothing: one bad entry gives
 * an error message in place of a list. Encoding applies limits of its own before it writes. The
 * two helpers assemble documents by hand, so the decode cases can hold text that encode does not
 * write.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vornet-app/history.hpp"

namespace vornet::app::history {
namespace {

// The doubled braces are fmt escapes for single ones. The argument is pasted in as raw JSON, so a
// case can pass an object where an array belongs.
std::string doc_with_entries(std::string_view entries) {
  return fmt::format(R"({{"store":"recents","schema_version":1,"data":{{"entries":{}}}}})", entries);
}

// The encoding is raw JSON too, which is why the default carries its own quotes.
std::string entry(std::string_view hex, std::string_view encoding = R"("unix-hex")") {
  return fmt::format(R"({{"bytes":"{}","encoding":{}}})", hex, encoding);
}

TEST(History, DecodeRefusesWholeListOnAnyBadEntry) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string tmp = "2f746d70";  // "/tmp"
  std::string many = "[";
  // Counting from i + 1 gives 2f01 to 2f81: 129 distinct paths without a NUL byte, so only their
  // number is wrong.
  for (int i = 0; i < 129; ++i) many += (i ? "," : "") + entry(fmt::format("2f{:02x}", i + 1));
  many += "]";
  // 8194 hex digits stand for 4097 bytes, one more than a path may have. 746d70 is "tmp" without
  // its leading slash, and 2f00 holds a NUL byte.
  const Case cases[] = {
      {R"({"store":"recents","schema_version":1,"data":{}})", "Missing recent entries"},
      {doc_with_entries(R"({})"), "Missing recent entries"},
      {doc_with_entries(many), "Too many recent references"},
      {doc_with_entries("[" + entry(tmp, R"("utf8")") + "]"), "Unknown source encoding"},
      {doc_with_entries("[5]"), "Unknown source encoding"},
      {doc_with_entries(R"([{"encoding":"unix-hex","bytes":7}])"), "Missing source bytes"},
      {doc_with_entries("[" + entry("") + "]"), "Invalid source length"},
      {doc_with_entries("[" + entry("2f7") + "]"), "Invalid source length"},
      {doc_with_entries("[" + entry(std::string(8194, 'a')) + "]"), "Invalid source length"},
      {doc_with_entries("[" + entry("2F746D70") + "]"), "Invalid path hex"},
      {doc_with_entries("[" + entry("746d70") + "]"), "Invalid or duplicate absolute source reference"},
      {doc_with_entries("[" + entry("2f00") + "]"), "Invalid or duplicate absolute source reference"},
      {doc_with_entries("[" + entry(tmp) + "," + entry(tmp) + "]"), "Invalid or duplicate absolute source reference"},
      {R"({"store":"settings","schema_version":1,"data":{"entries":[]}})", "Invalid state store identifier"},
  };
  for (const auto& c : cases) {
    auto decoded = History::decode(c.text);
    ASSERT_FALSE(decoded) << c.text.substr(0, 120);
    EXPECT_EQ(decoded.error(), c.message) << c.text.substr(0, 120);
  }
  // An unknown member such as x does not spoil an entry, and the order of the document is kept.
  auto ok = History::decode(doc_with_entries("[" + entry(tmp) + R"(,{"bytes":"2f61","encoding":"unix-hex","x":1}])"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->entries(), (std::vector<PathBytes>{"/tmp", "/a"}));
}

TEST(History, EncodeRoundTripsRawBytes) {
  EXPECT_EQ(*History{}.encode(), R"({"data":{"entries":[]},"schema_version":1,"store":"recents"})");
  // FF is not valid UTF-8, so this path survives JSON only because its bytes travel as hex.
  const History h({std::string("/caf\xC3\xA9"), std::string("/bad\xFF\x01name")});
  auto text = h.encode();
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find(R"({"bytes":"2f636166c3a9","encoding":"unix-hex"})"), std::string::npos);
  EXPECT_EQ(*History::decode(*text), h);

  EXPECT_EQ(History({std::string(4097, '/')}).encode().error(), "Recent references exceed limits");
  EXPECT_EQ(History({std::string()}).encode().error(), "Recent references exceed limits");
  EXPECT_EQ(History({"relative"}).encode().error(), "Invalid or duplicate absolute source reference");
}

TEST(History, RememberMovesToFrontAndBoundsTheList) {
  History h;
  for (const char* p : {"/a", "/b", "/c"}) h.remember(p);
  // The list is /c, /b, /a here; remembering /a again moves it instead of adding a second one.
  h.remember("/a");
  EXPECT_EQ(h.entries(), (std::vector<PathBytes>{"/a", "/c", "/b"}));
  h.remember("");
  h.remember(std::string(4097, '/'));
  EXPECT_EQ(h.entries().size(), 3U);

  History full;
  for (int i = 0; i < 129; ++i) full.remember(fmt::format("/{}", i));
  EXPECT_EQ(full.entries().size(), 128U);
  EXPECT_EQ(full.entries().front(), "/128");
  EXPECT_EQ(full.entries().back(), "/1");

  History long_paths;
  // Each path has 1024 bytes, so its entry takes 2048 hex digits and 34 characters around them.
  // With commas, 125 entries need about 260,400 characters and 126 would pass 262,144, so the text
  // size limits this list before the count of 128 does.
  for (int i = 0; i < 128; ++i) long_paths.remember(fmt::format("/{:01023}", i));
  EXPECT_EQ(long_paths.entries().size(), 125U);
  EXPECT_EQ(long_paths.entries().front(), fmt::format("/{:01023}", 127));
  auto text = long_paths.encode();
  ASSERT_TRUE(text) << text.error();
  EXPECT_LE(text->size(), 262'144U);
}

TEST(History, EditsApplyInOrder) {
  History h({"/x", "/y"});
  // Order matters: the other way round, clear would also take away /z.
  h.apply({Edit::clear(), Edit::remember("/z")});
  EXPECT_EQ(h.entries(), (std::vector<PathBytes>{"/z"}));
  h.apply({Edit::remember("/a"), Edit::remove("/z"), Edit::remove("/missing")});
  EXPECT_EQ(h.entries(), (std::vector<PathBytes>{"/a"}));
}

}  // namespace
}  // namespace vornet::app::history
