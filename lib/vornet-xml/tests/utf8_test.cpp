/*
 * Checks that check_utf8 gives an empty result for well-formed text and otherwise describes the
 * first bad sequence.
 */
#include <gtest/gtest.h>

#include "vornet-xml/utf8.hpp"

using vornet::xml::check_utf8;

TEST(Utf8, AcceptsWellFormedAndDescribesTheFirstBadSequence) {
  EXPECT_FALSE(check_utf8("plain ascii"));
  EXPECT_FALSE(check_utf8("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // The index is the byte offset where the sequence starts. E2 82 followed by x counts two bytes,
  // while C3 at the end of input is called incomplete, not invalid.
  struct Case {
    std::string_view text;
    const char* description;
  } cases[] = {
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xC3", "incomplete utf-8 byte sequence from index 1"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto e = check_utf8(c.text);
    ASSERT_TRUE(e) << c.description;
    EXPECT_EQ(e->describe(), c.description);
  }
}
