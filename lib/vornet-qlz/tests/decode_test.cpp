// Malformed and edge-case blocks, each checked against the in-memory and the
// streaming decoder.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kit/qlz_encoder.hpp"
#include "vornet-qlz/qlz.hpp"

using namespace vornet::qlz;
using kit::qlz::BlockOptions;
using kit::qlz::Form;
using kit::qlz::Item;
using qlz_test::Block;

namespace {

// Hand-made QuickLZ blocks go through header parsing, in-memory decoding, decoding into a caller's
// buffer and decoding with a polled check. Blocks come either as raw bytes or from items that the
// kit assembles under a claimed decoded size, which lets a test claim more or fewer bytes than its
// items give. Failure tests compare error kind and exact text, so a changed message breaks them as
// surely as a changed decision.
Item lit(std::uint8_t b) { return Item{false, b, 0, 0, Form::Long4}; }
Item ref(std::uint32_t offset, std::uint32_t length, Form form) { return Item{true, 0, offset, length, form}; }

// Writes the 3-byte header: flags, total size including the header, decoded size. Both sizes are
// single bytes, so data may hold at most 252 bytes (252 + 3 = 255). Five bytes under the default
// flags begin 4C 08 05.
Block stored_block(std::vector<std::uint8_t> data, std::uint8_t flags = 0x4C) {
  Block b{flags, static_cast<std::uint8_t>(data.size() + 3), static_cast<std::uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

BlockOptions trailing(std::vector<std::uint8_t> bytes) {
  BlockOptions o;
  o.trailing = std::move(bytes);
  return o;
}

}  // namespace

TEST(QlzHeader, AcceptedAndRefusedFlagBytes) {
  for (std::uint8_t flags : {0x4C, 0x4D, 0x4E, 0x4F}) {
    // Bit 1 of the flags picks the header form. When set, both sizes take four bytes, giving 9 + 3
    // = 12 in total; when clear they take one each, giving 3 + 3 = 6.
    Block b = (flags & 2) ? Block{flags, 12, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'} : Block{flags, 6, 3, 'a', 'b', 'c'};
    auto r = header(b, b.size(), 100);
    EXPECT_TRUE(r) << int(flags);
  }
  // Accepted bytes differ only in their low two bits and leave 0x4C once those are cleared. None
  // of these does.
  for (std::uint8_t flags : {0x48, 0x5C, 0xCC, 0x6C, 0x7C, 0x00, 0x01}) {
    Block b{flags, 6, 3, 'a', 'b', 'c'};
    auto r = header(b, b.size(), 100);
    // Must be an ASSERT: calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(r) << int(flags);
    EXPECT_EQ(r.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(r.error().message, "unsupported QuickLZ flags: need level 3, no streaming");
  }
}

TEST(QlzDecode, MalformedBlocksGiveTheirErrors) {
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c', 'd'};
  // A null stream_message means both decoders use the same text; it is set only where the
  // streaming decoder words a cut differently.
  struct Case {
    const char* name;
    Block block;
    // Largest decoded size allowed. In the "ceiling before truncation" row the size bytes 0, 1, 0,
    // 0 mean 256, above 100, while the block also stops short of its stated 200 bytes; the limit
    // has to be reported first.
    std::uint64_t ceiling;
    ErrorKind kind;
    const char* message;        // in-memory text
    const char* stream_message; // streaming text where it differs
  };
  // Shared by rows that vary one thing: claiming 4 decoded bytes makes the decoder look for a
  // fourth item that is not there, while claiming 3 lets the sentinel or the trailing bytes
  // decide.
  auto abc_items = std::vector<Item>{lit('a'), lit('b'), lit('c')};
  Case cases[] = {
      {"empty", {}, 100, ErrorKind::Malformed, "truncated binary field", "truncated QuickLZ input"},
      {"short 3-byte header", {0x4C, 5}, 100, ErrorKind::Malformed, "truncated binary field",
       "truncated QuickLZ input"},
      {"short 9-byte header", {0x4E, 9, 0, 0, 0, 1}, 100, ErrorKind::Malformed, "truncated binary field",
       "truncated QuickLZ input"},
      {"ceiling before truncation", {0x4E, 200, 0, 0, 0, 0, 1, 0, 0}, 100, ErrorKind::ResourceLimit,
       "QuickLZ decoded resource limit exceeded", nullptr},
      {"decoded size zero", {0x4C, 3, 0}, 100, ErrorKind::Malformed, "QuickLZ stored/decoded length mismatch",
       nullptr},
      {"stored size differs", [&] { auto b = stored_block(abc); b.push_back('x'); return b; }(), 100,
       ErrorKind::Malformed, "QuickLZ stored/decoded length mismatch", nullptr},
      {"raw length", {0x4C, 7, 3, 'a', 'b', 'c', 'd'}, 100, ErrorKind::Malformed, "QuickLZ raw length mismatch",
       nullptr},
      {"no control word", {0x4D, 5, 3, 0, 0}, 100, ErrorKind::Malformed, "truncated binary field",
       "truncated QuickLZ input"},
      {"sentinel clear", kit::qlz::assemble(abc_items, 3, [] { BlockOptions o; o.clear_sentinel = true; return o; }()), 100,
       ErrorKind::Malformed, "invalid QuickLZ control sentinel", nullptr},
      {"literal missing", kit::qlz::assemble(abc_items, 4), 100, ErrorKind::Malformed, "truncated binary field",
       "truncated QuickLZ input"},
      {"reference missing", [&] {
         auto b = kit::qlz::assemble({lit('a'), lit('b'), lit('c'), ref(3, 3, Form::Short1)}, 6);
         b.pop_back();  // drop the reference item, the control bit stays
         // The stored size must follow the cut, or the header's length check would refuse the
         // block before the reference is reached.
         b[1] = static_cast<std::uint8_t>(b.size());
         return b;
       }(),
       100, ErrorKind::Malformed, "truncated QuickLZ reference", "truncated QuickLZ input"},
      {"reference cut short", [&] {
         auto b = kit::qlz::assemble({lit('a'), lit('b'), lit('c'), ref(3, 3, Form::Long4)}, 6);
         // Two of the four reference bytes remain. In memory this reads as a cut field, whereas
         // the row above, with no reference byte left, gets the reference text.
         b.erase(b.end() - 2, b.end());
         b[1] = static_cast<std::uint8_t>(b.size());
         return b;
       }(),
       100, ErrorKind::Malformed, "truncated binary field", "truncated QuickLZ input"},
      {"offset zero", kit::qlz::assemble({lit('a'), ref(0, 3, Form::Short1)}, 4), 100, ErrorKind::Malformed,
       "invalid QuickLZ reference range", nullptr},
      {"offset beyond output", kit::qlz::assemble({lit('a'), lit('b'), ref(3, 3, Form::Short1)}, 5), 100,
       ErrorKind::Malformed, "invalid QuickLZ reference range", nullptr},
      {"length beyond decoded size", kit::qlz::assemble({lit('a'), ref(1, 10, Form::Mid2)}, 5), 100,
       ErrorKind::Malformed, "invalid QuickLZ reference range", nullptr},
      {"four unconsumed bytes", kit::qlz::assemble(abc_items, 3, trailing({1, 2, 3, 4})), 100,
       ErrorKind::Malformed, "unconsumed QuickLZ data", nullptr},
  };
  for (const auto& c : cases) {
    auto mem = decode(c.block, c.ceiling);
    // A failure here leaves the whole test, so later rows are not run; the EXPECT lines let the
    // loop go on.
    ASSERT_FALSE(mem) << c.name;
    EXPECT_EQ(mem.error().kind, c.kind) << c.name;
    EXPECT_EQ(mem.error().message, c.message) << c.name;
    auto st = qlz_test::stream(c.block, c.ceiling);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().kind, c.kind) << c.name;
    EXPECT_EQ(st.error().message, c.stream_message ? c.stream_message : c.message) << c.name;
  }
}

TEST(QlzDecode, StoredBlocksAndTrailingBytes) {
  const std::vector<std::uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
  auto out = decode(stored_block(data), 100);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, data);
  // Up to three bytes after the last item are ignored.
  auto three = kit::qlz::assemble({lit('a'), lit('b')}, 2, trailing({9, 9, 9}));
  auto r = decode(three, 100);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (std::vector<std::uint8_t>{'a', 'b'}));
  auto s = qlz_test::stream(three, 100);
  ASSERT_TRUE(s);
  // The ignored bytes are still read: the streaming decoder takes in the whole stored size.
  EXPECT_EQ(s->consumed, three.size());
}

TEST(QlzDecode, BackReferenceSemantics) {
  // offset equal to the output length copies from the first byte
  auto b = kit::qlz::assemble({lit('x'), lit('y'), lit('z'), ref(3, 3, Form::Short1)}, 6);
  auto r = decode(b, 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(r->begin(), r->end()), "xyzxyz");
  // offset 1 and length 5 repeats the last byte
  b = kit::qlz::assemble({lit('q'), ref(1, 5, Form::Mid2)}, 6);
  // Source and destination overlap, so each byte written becomes the source of the next: one
  // literal plus five copies gives six. A single block copy would read bytes not yet written.
  r = decode(b, 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(r->begin(), r->end()), "qqqqqq");
  // every form decodes the same reference
  for (Form f : {Form::Short1, Form::Short2, Form::Mid2, Form::Long3, Form::Long4}) {
    // With four bytes out, offset 4 points at 'a' and length 3 appends "abc", giving the claimed
    // 7.
    b = kit::qlz::assemble({lit('a'), lit('b'), lit('c'), lit('d'), ref(4, 3, f)}, 7);
    r = decode(b, 100);
    ASSERT_TRUE(r) << int(f);
    EXPECT_EQ(std::string(r->begin(), r->end()), "abcdabc") << int(f);
    auto s = qlz_test::stream(b, 100);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->output, *r);
  }
}

TEST(QlzDecode, DecodeIntoKeepsCapacity) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(10'000);
  // The reserved 10,000 bytes cover the 4096 decoded, so an unchanged pointer shows that the
  // caller's storage was reused rather than replaced.
  const auto* before = buffer.data();
  std::vector<std::uint8_t> data(4096, 7);
  ASSERT_TRUE(decode_into(kit::qlz::encode(data), 1 << 20, buffer));
  EXPECT_EQ(buffer, data);
  EXPECT_EQ(buffer.data(), before);
  // A smaller result must shrink the size to 10, dropping the earlier bytes, yet keep the
  // allocation.
  ASSERT_TRUE(decode_into(kit::qlz::encode(std::vector<std::uint8_t>(10, 1)), 1 << 20, buffer));
  EXPECT_EQ(buffer.size(), 10u);
  EXPECT_GE(buffer.capacity(), 10'000u);
}

TEST(QlzDecode, CheckedFormPollsAndStops) {
  std::vector<std::uint8_t> data(20'000);
  // The values repeat every 251 bytes, which leaves matches for the encoder to find.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const auto block = kit::qlz::encode(data);
  // An error type foreign to the decoder: the check's own errors come back as they are, the
  // decoder's pass through the converter.
  struct MyError {
    std::string text;
  };
  int polls = 0;
  auto ok = decode_checked<MyError>(
      block, 1 << 20, [&]() -> std::expected<void, MyError> { ++polls; return {}; },
      [](const Error& e) { return MyError{e.message}; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, data);
  // before the header, before the first item, every 4096 output bytes, after success
  EXPECT_GE(polls, 2 + 20'000 / 4096);
  int calls = 0;
  auto stopped = decode_checked<MyError>(
      block, 1 << 20,
      [&]() -> std::expected<void, MyError> {
        // The first two polls precede the first item, so the third stops a decode already under
        // way.
        if (++calls == 3) return std::unexpected(MyError{"cancelled"});
        return {};
      },
      [](const Error& e) { return MyError{e.message}; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "cancelled");
  auto converted = decode_checked<MyError>(
      Block{0x48}, 100, []() -> std::expected<void, MyError> { return {}; },
      [](const Error& e) { return MyError{"qlz: " + e.message}; });
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().text, "qlz: unsupported QuickLZ flags: need level 3, no streaming");
  // the streaming form stops on its check as well
  auto s = qlz_test::stream(block, 1 << 20, 2);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "stop");
}
