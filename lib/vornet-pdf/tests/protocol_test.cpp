// The wire format: round trips of every message, the frame limits, and every
// refusal with its exact message.
#include <fcntl.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "streams.hpp"
#include "vornet-pdf/lending_writer.hpp"
#include "vornet-pdf/protocol.hpp"

namespace vornet_pdf::protocol {
namespace {

using testing::frame;
using testing::MemoryReader;
using testing::MemoryWriter;
using testing::put_raw;
using testing::put_u16;
using testing::put_u32;

// A failed write is recorded with EXPECT because this helper returns a value and gtest's ASSERT
// macros only work in functions returning void. The caller then goes on with whatever bytes were
// written, so later failures in the same test may only follow from this one.
std::vector<std::uint8_t> encode_request(const Request& r) {
  std::vector<std::uint8_t> out;
  MemoryWriter writer(&out, 3);
  EXPECT_TRUE(write_request(writer, r).has_value());
  return out;
}

std::vector<std::uint8_t> encode_response(const Response& r) {
  std::vector<std::uint8_t> out;
  MemoryWriter writer(&out, 5);
  EXPECT_TRUE(write_response(writer, r).has_value());
  return out;
}

// All requests go into one stream and come back through one reader. A decoder that takes a byte
// too few or too many for one message therefore also spoils the next one, which separate streams
// would not show.
TEST(Protocol, EveryRequestSurvivesARoundTrip) {
  const std::vector<Request> requests = {
      request::Open{{'%', 'P', 'D', 'F'}}, request::Open{{}}, request::Page{7}, request::Labels{},
      request::Links{0xFFFFFFFF}, request::Render{3, 10, 20, 512, 256, 2.5}, request::Info{},
  };
  std::vector<std::uint8_t> stream;
  for (const Request& r : requests) {
    auto bytes = encode_request(r);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  MemoryReader reader(stream);
  for (const Request& r : requests) {
    auto read = read_request(reader);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, r);
  }
  // An end of stream exactly between two frames is a success holding no request, not an error.
  // That is how a serving loop can tell a closed input from a broken one; an end inside a frame is
  // an UnexpectedEof instead, as the "two length bytes" case checks.
  auto end = read_request(reader);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

// The list covers values that are easily lost in coding: an empty label, text outside ASCII, a
// link without a target beside one that has it, an image of 0x0 with no pixels, and document
// details with both strings empty.
TEST(Protocol, EveryResponseSurvivesARoundTrip) {
  const std::vector<Response> responses = {
      response::Opened{12},
      response::Page{PageInfo{612.5f, 792.0f, 3, 1.0f}},
      response::Labels{{"i", "", "A-1", "\xE2\x80\x94"}},
      response::Links{{PageLink{1, 2, 3, 4, 9}, PageLink{5, 6, 7, 8, std::nullopt}}},
      response::Pixels{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      response::Pixels{0, 0, {}},
      response::Failure{Failure::PasswordRequired},
      response::Failure{Failure::Internal},
      response::Info{DocumentInfo{true, "Ground floor \xE2\x80\x94 plan", "A. Architect"}},
      response::Info{DocumentInfo{false, "", ""}},
  };
  std::vector<std::uint8_t> stream;
  for (const Response& r : responses) {
    auto bytes = encode_response(r);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  MemoryReader reader(stream);
  for (const Response& r : responses) {
    auto read = read_response(reader);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, r);
  }
}

// Round trips still pass when writer and reader change together, so this test pins the byte
// positions themselves. A page reply is 14 bytes after the 4-byte length: tag 1, width and height
// 8, rotation 1, user unit 4. The rotation is thus at 4 + 1 + 8 = 13.
TEST(Protocol, WireLayoutOfPageAndRender) {
  auto page = encode_response(response::Page{PageInfo{1.0f, 2.0f, 1, 1.0f}});
  EXPECT_EQ(page.size(), 4u + 14u);
  EXPECT_EQ(page[4], 2);   // tag
  EXPECT_EQ(page[13], 1);  // rotation sits between the sizes and the user unit

  auto render = encode_request(request::Render{1, 2, 3, 4, 5, 0.5});
  // The render payload is a tag of 1 byte, five 4-byte integers and an 8-byte double, 29 in all.
  // The scale therefore starts 21 bytes into the payload, at offset 25 of the frame.
  ASSERT_EQ(render.size(), 4u + 29u);
  EXPECT_EQ(render[4], 3);
  double scale;
  // Copied out with memcpy because offset 25 is not a multiple of eight, so reading it through a
  // double pointer would be a misaligned access.
  std::memcpy(&scale, render.data() + 4 + 21, 8);
  EXPECT_EQ(scale, 0.5);

  std::vector<std::uint8_t> out;
  MemoryWriter writer(&out);
  ASSERT_TRUE(write_response(writer, response::Opened{1}).has_value());
  // One message must cause exactly one flush. With none, a buffering writer could hold the reply
  // back while the other side waits for it.
  EXPECT_EQ(writer.flushes, 1);
}

// One broken input and the refusal expected for it. The kind separates a stream that ended early
// (UnexpectedEof) from bytes that arrived but make no valid message (InvalidData).
struct ReadCase {
  const char* name;
  bool reply;  // read as a reply, else as a request
  std::vector<std::uint8_t> bytes;
  IoErrorKind kind;
  const char* message;  // nullptr: only the kind is checked
};

// A frame header with nothing behind it. It shows whether the length itself is refused: a length
// above the limit gives InvalidData, while one at the limit passes that check and then fails with
// UnexpectedEof for want of a payload.
std::vector<std::uint8_t> length_only(std::uint32_t length) {
  std::vector<std::uint8_t> out;
  put_u32(out, length);
  return out;
}

// Builds a payload without its length prefix; frame() adds that. For example, payload({2}, 5) is
// tag 2 and five zeros, 6 bytes, one more than a page request takes.
std::vector<std::uint8_t> payload(std::initializer_list<std::uint8_t> head, std::size_t zeros = 0) {
  std::vector<std::uint8_t> p(head);
  p.resize(p.size() + zeros, 0);
  return p;
}

// The count is written as given and not taken from the texts, so the two can disagree: a count of
// 2 with one text makes the reader run out of frame. Each text carries a 16-bit length in front of
// it.
std::vector<std::uint8_t> labels_reply(std::uint32_t count, std::vector<std::string> texts) {
  std::vector<std::uint8_t> p{5};
  put_u32(p, count);
  for (const std::string& t : texts) {
    put_u16(p, static_cast<std::uint16_t>(t.size()));
    p.insert(p.end(), t.begin(), t.end());
  }
  return frame(p);
}

// A full record is 21 bytes: 16 for the rectangle, 1 for the flag and 4 for the target. One record
// is written whatever the count says, so a count of 0 leaves 21 trailing bytes, and a record_bytes
// of 20 cuts the target short.
std::vector<std::uint8_t> links_reply(std::uint32_t count, std::uint8_t flag, std::size_t record_bytes = 21) {
  std::vector<std::uint8_t> p{6};
  put_u32(p, count);
  std::vector<std::uint8_t> record(16, 0);
  record.push_back(flag);
  put_u32(record, 4);
  record.resize(record_bytes);
  p.insert(p.end(), record.begin(), record.end());
  return frame(p);
}

// The number of pixel bytes is independent of the announced size, so that a reply can contradict
// itself. A matching one would need w * h * 4 bytes.
std::vector<std::uint8_t> pixels_reply(std::uint32_t w, std::uint32_t h, std::size_t bytes) {
  std::vector<std::uint8_t> p{3};
  put_u32(p, w);
  put_u32(p, h);
  p.resize(p.size() + bytes, 0);
  return frame(p);
}

TEST(Protocol, RefusesBrokenFramesWithTheirMessages) {
  // Several cases fix the order of checks. A reply counting 10,001 labels with none behind it must
  // fail for the count and not as truncated, so the count is judged before any entry is read. For
  // the size that wraps, 0x80000000 squared times 4 is 2^64, which is 0 in 64 bits and would match
  // the empty payload if the product were taken unchecked. The bytes ED A0 80 would decode to the
  // surrogate U+D800, which UTF-8 forbids.
  const ReadCase cases[] = {
      {"two length bytes", false, {1, 0}, IoErrorKind::UnexpectedEof, nullptr},
      {"empty request frame", false, length_only(0), IoErrorKind::InvalidData, "empty frame"},
      {"empty reply frame", true, length_only(0), IoErrorKind::InvalidData, "empty frame"},
      {"request above limit", false, length_only(0x40000011), IoErrorKind::InvalidData, "frame exceeds its limit"},
      {"request at limit", false, length_only(0x40000010), IoErrorKind::UnexpectedEof, nullptr},
      {"reply above limit", true, length_only(0x1000011), IoErrorKind::InvalidData, "frame exceeds its limit"},
      {"reply at limit", true, length_only(0x1000010), IoErrorKind::UnexpectedEof, nullptr},
      {"payload cut short", false, {5, 0, 0, 0, 2, 0}, IoErrorKind::UnexpectedEof, nullptr},
      {"page request of 6 bytes", false, frame(payload({2}, 5)), IoErrorKind::InvalidData, "trailing bytes in frame"},
      {"page request of 4 bytes", false, frame(payload({2}, 3)), IoErrorKind::InvalidData, "truncated frame"},
      {"render request of 28 bytes", false, frame(payload({3}, 27)), IoErrorKind::InvalidData, "truncated frame"},
      {"labels request with a byte", false, frame(payload({4, 0})), IoErrorKind::InvalidData, "trailing bytes in frame"},
      {"request tag 0", false, frame(payload({0})), IoErrorKind::InvalidData, "unknown request"},
      {"request tag 6", false, frame(payload({6})), IoErrorKind::InvalidData, "unknown request"},
      {"reply tag 7", true, frame(payload({7})), IoErrorKind::InvalidData, "unknown response"},
      {"info request with a byte", false, frame(payload({16, 0})), IoErrorKind::InvalidData,
       "trailing bytes in frame"},
      {"info reply with an unknown flag", true, frame(payload({16, 2, 0, 0, 0, 0})), IoErrorKind::InvalidData,
       "unknown info flags"},
      {"info reply without author", true, frame(payload({16, 1, 0, 0})), IoErrorKind::InvalidData, "truncated frame"},
      {"info reply with a long title", true, frame(payload({16, 0, 1, 1})), IoErrorKind::InvalidData,
       "label too long"},
      {"info reply with a byte more", true, frame(payload({16, 0, 0, 0, 0, 0, 9})), IoErrorKind::InvalidData,
       "trailing bytes in frame"},
      {"opened without count", true, frame(payload({1, 1})), IoErrorKind::InvalidData, "truncated frame"},
      {"page reply of 13 bytes", true, frame(payload({2}, 12)), IoErrorKind::InvalidData, "truncated frame"},
      {"failure code 0", true, frame(payload({4, 0})), IoErrorKind::InvalidData, "unknown failure"},
      {"failure code 7", true, frame(payload({4, 7})), IoErrorKind::InvalidData, "unknown failure"},
      {"failure code 255", true, frame(payload({4, 255})), IoErrorKind::InvalidData, "unknown failure"},
      {"pixels 2x2 with 15 bytes", true, pixels_reply(2, 2, 15), IoErrorKind::InvalidData,
       "pixel payload does not match its size"},
      {"pixels whose size overflows", true, pixels_reply(0xFFFFFFFF, 0xFFFFFFFF, 12), IoErrorKind::InvalidData,
       "pixel payload does not match its size"},
      {"pixels whose size wraps to zero", true, pixels_reply(0x80000000, 0x80000000, 0), IoErrorKind::InvalidData,
       "pixel payload does not match its size"},
      {"10,001 labels", true, labels_reply(10001, {}), IoErrorKind::InvalidData, "too many labels"},
      {"label of 257 bytes", true, labels_reply(1, {std::string(257, 'a')}), IoErrorKind::InvalidData,
       "label too long"},
      {"label shorter than its length", true, frame([] {
         // The length announces 4 bytes but only one follows. Text that runs out has its own
         // message, "truncated label", while a length field that is itself cut reports "truncated
         // frame".
         std::vector<std::uint8_t> p{5};
         put_u32(p, 1);
         put_u16(p, 4);
         p.push_back('a');
         return p;
       }()),
       IoErrorKind::InvalidData, "truncated label"},
      {"label length cut", true, frame(payload({5, 1, 0, 0, 0, 1})), IoErrorKind::InvalidData, "truncated frame"},
      {"label not UTF-8", true, labels_reply(1, {"\xC3("}), IoErrorKind::InvalidData, "label is not UTF-8"},
      {"label with a surrogate", true, labels_reply(1, {"\xED\xA0\x80"}), IoErrorKind::InvalidData,
       "label is not UTF-8"},
      {"fewer labels than counted", true, labels_reply(2, {"a"}), IoErrorKind::InvalidData, "truncated frame"},
      {"4,097 links", true, links_reply(4097, 0), IoErrorKind::InvalidData, "too many links"},
      {"link flag 2", true, links_reply(1, 2), IoErrorKind::InvalidData, "link target flag"},
      {"link record cut", true, links_reply(1, 1, 20), IoErrorKind::InvalidData, "truncated frame"},
      {"bytes after the links", true, links_reply(0, 0, 21), IoErrorKind::InvalidData, "trailing bytes in frame"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReader reader(c.bytes);
    // The two read functions return different types, so the error is moved into one common
    // optional. It stays empty when the broken frame was accepted, and the assertion below then
    // fails the case.
    std::optional<IoError> error;
    if (c.reply) {
      auto r = read_response(reader);
      if (!r) error = r.error();
    } else {
      auto r = read_request(reader);
      if (!r) error = r.error();
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, c.kind) << error->message;
    // The cases without a message are those where the stream ends early; the text of that error
    // comes from the stream and not from the decoder's own checks.
    if (c.message != nullptr) {
      EXPECT_EQ(error->message, c.message);
    }
  }
}

// The 64 bytes behind the header are there to be taken by mistake. Exactly 4 consumed bytes prove
// that the length alone led to the refusal, before the payload was read.
TEST(Protocol, OverLimitFrameIsRefusedBeforeItsPayloadIsRead) {
  auto bytes = length_only(0x40000011);
  bytes.resize(bytes.size() + 64, 1);
  MemoryReader reader(bytes, 1024);
  ASSERT_FALSE(read_request(reader).has_value());
  EXPECT_EQ(reader.consumed(), 4u);
}

// These are the accepting sides of the refusals above: 10,000 labels against 10,001, and a label
// of 256 bytes against 257. Together they catch a limit that is off by one in either direction.
TEST(Protocol, AcceptsTheEdgesOfEachList) {
  {
    // Each empty label is just its 2-byte length, so the payload is 1 + 4 + 20,000 bytes, which
    // takes several reads of at most 4096 to arrive.
    std::vector<std::uint8_t> p{5};
    put_u32(p, 10000);
    for (int i = 0; i < 10000; ++i) put_u16(p, 0);
    MemoryReader reader(frame(p), 4096);
    auto r = read_response(reader);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto& labels = std::get<response::Labels>(**r).labels;
    EXPECT_EQ(labels.size(), 10000u);
    EXPECT_TRUE(labels.front().empty());
  }
  {
    MemoryReader reader(labels_reply(1, {std::string(256, 'a')}));
    ASSERT_TRUE(read_response(reader).has_value());
  }
  {
    // With flag 0 the target field is read and ignored.
    MemoryReader reader(links_reply(1, 0));
    auto r = read_response(reader);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(std::get<response::Links>(**r).links.at(0).target.has_value());
  }
  {
    // Code 5 lies inside the accepted range, and the check fixes its meaning on the wire:
    // reordering the failure codes would break it even though both sides of a round trip would
    // still agree.
    MemoryReader reader(frame(payload({4, 5})));
    auto r = read_response(reader);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::get<response::Failure>(**r).code, Failure::InvalidRequest);
  }
}

// The writer shortens what the reader would refuse, so an overlong label or list costs its tail
// and not the whole reply. The result is read back to show that the shortened frame is valid.
TEST(Protocol, WritingCutsLabelsAndLinksToTheirLimits) {
  // A plain cut at 256 bytes would keep only the first byte of the last character, and the reader
  // would refuse the label as not UTF-8. The cut must step back to the character's start, leaving
  // 255 bytes.
  std::string accented = std::string(255, 'a') + "\xC3\xA9";  // the é spans bytes 256 and 257
  auto bytes = encode_response(response::Labels{{std::string(300, 'x'), accented, "short"}});
  MemoryReader reader(bytes);
  auto r = read_response(reader);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto& labels = std::get<response::Labels>(**r).labels;
  EXPECT_EQ(labels[0], std::string(256, 'x'));
  EXPECT_EQ(labels[1], std::string(255, 'a'));
  EXPECT_EQ(labels[2], "short");

  EXPECT_EQ(bounded_label(std::string(256, 'q')).size(), 256u);
  // 254 bytes and a character of three make 257. Byte 256 falls inside that character, so all of
  // it goes and 254 bytes stay.
  EXPECT_EQ(bounded_label(std::string(254, 'q') + "\xE2\x80\x94").size(), 254u);

  std::vector<PageLink> many(5000, PageLink{1, 1, 2, 2, std::nullopt});
  auto link_bytes = encode_response(response::Links{many});
  // The frame is a 4-byte length, a tag and count of 5 bytes, and 4096 records of 21 bytes. The
  // count must be the shortened one as well, or the reader would look for records that are not
  // there.
  EXPECT_EQ(link_bytes.size(), 4u + 5u + 4096u * 21u);
  MemoryReader link_reader(link_bytes, 1 << 16);
  auto links = read_response(link_reader);
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(std::get<response::Links>(**links).links.size(), 4096u);
}

// A reader that notes every buffer it is offered (where and how large) and
// how much it put there.
class WatchedReader final : public ByteReader {
 public:
  struct Offer {
    const std::uint8_t* at;
    std::size_t size;
    std::size_t got;
  };
  explicit WatchedReader(std::vector<std::uint8_t> bytes, std::size_t chunk) : inner_(std::move(bytes), chunk) {}
  // The offer is noted after the inner read, when the number of bytes is known; a failed read
  // counts as 0. The address is kept for comparison only and is never read through.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    auto n = inner_.read(buffer);
    offers.push_back({buffer.data(), buffer.size(), n.value_or(0)});
    return n;
  }
  std::vector<Offer> offers;

 private:
  MemoryReader inner_;
};

TEST(Protocol, DocumentsOfManySlicesArriveWhole) {
  // A document is received into storage sized from its announced length (up
  // to a bound, growing beyond it as its bytes come in); every size around
  // the growth steps must come out byte for byte, however the stream cuts it,
  // and a document that ends early must be refused. A document within the
  // bound is read straight into the one buffer it is kept in.
  constexpr std::size_t kSlice = std::size_t{1} << 20;
  // The sizes sit on both sides of each point where the storage changes its behaviour: the switch
  // from heap to mapping at kMapFrom, the multiples of 1 MiB, and the bound up to which the whole
  // announced size is reserved at once.
  const std::size_t sizes[] = {1, Bytes::kMapFrom - 1, Bytes::kMapFrom, kSlice - 1, kSlice, kSlice + 1, 2 * kSlice,
                               2 * kSlice + 3, 5 * kSlice + 7, kDocumentUpFront, kDocumentUpFront + 1};
  for (std::size_t size : sizes) {
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{4093}}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in reads of " + std::to_string(chunk));
      std::vector<std::uint8_t> document(size);
      // The product alone would repeat every 256 bytes. The shifted part changes every 2,048
      // bytes, so bytes landing a multiple of 256 away from their place can still be noticed.
      for (std::size_t i = 0; i < size; ++i) document[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 11));
      std::vector<std::uint8_t> stream;
      MemoryWriter writer(&stream);
      ASSERT_TRUE(write_open(writer, document).has_value());

      WatchedReader whole(stream, chunk);
      auto read = read_request(whole);
      ASSERT_TRUE(read.has_value()) << read.error().message;
      ASSERT_TRUE(read->has_value());
      const auto& open = std::get<request::Open>(**read);
      ASSERT_EQ(open.document.size(), size);
      EXPECT_EQ(open.document.is_mapped(), size >= Bytes::kMapFrom) << "a large document takes a mapping of its own";
      EXPECT_TRUE(std::equal(document.begin(), document.end(), open.document.begin()));
      // The frame's length and tag come first (two reads), then the document.
      ASSERT_GT(whole.offers.size(), 2u);
      const auto& first = whole.offers[2];
      // The third read is offered the whole storage set aside for the document: all of it when it
      // fits the bound, otherwise just the bound. The reader may still fill it in many smaller
      // pieces.
      EXPECT_EQ(first.size, std::min(size, kDocumentUpFront));
      // Each read must begin where the bytes before it ended, inside the buffer the request
      // finally holds, which rules out a staging buffer or a later copy. Beyond the bound the
      // storage grows and may move, so addresses are not compared there.
      if (size <= kDocumentUpFront) {
        std::size_t at = 0, elsewhere = 0;
        for (std::size_t i = 2; i < whole.offers.size(); ++i) {
          if (whole.offers[i].at != open.document.data() + at) ++elsewhere;
          at += whole.offers[i].got;
        }
        EXPECT_EQ(elsewhere, 0u) << "reads that did not land in place";
        EXPECT_EQ(at, size);
      }

      // The header still announces the full size, so a single missing byte must be an error and
      // not a shorter document. For size 1 this leaves just the header and tag, which must not
      // pass as an empty document.
      stream.resize(stream.size() - 1);
      MemoryReader cut(stream, chunk);
      auto refused = read_request(cut);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().kind, IoErrorKind::UnexpectedEof);
    }
  }
}

TEST(Protocol, MappedStorageKeepsItsBytesAsItGrowsAndShrinks) {
  // Document storage is a mapping of its own laid on huge-page boundaries; it
  // grows by moving its mapping and must keep every byte it held, across the
  // boundaries, as heap storage does by copying.
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  auto fill = [](Bytes& b, std::size_t from) {
    for (std::size_t i = from; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 13));
  };
  auto intact = [](const Bytes& b, std::size_t upto) {
    for (std::size_t i = 0; i < upto; ++i) {
      if (b[i] != static_cast<std::uint8_t>((i * 7) ^ (i >> 13))) return false;
    }
    return true;
  };
  struct Step {
    // The steps grow to just below a 2 MiB boundary, cross it by two bytes, grow over many of
    // them, shrink back to a boundary, step one byte past it, and finally shrink to nothing.
    std::size_t from, to;
  } steps[] = {{1, kHuge - 1}, {kHuge - 1, kHuge + 1}, {kHuge + 1, 9 * kHuge + 5}, {9 * kHuge + 5, 3 * kHuge},
               {3 * kHuge, 3 * kHuge + 1}, {5, 0}};
  for (bool mapped : {true, false}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(mapped ? "mapped " : "heap ") + std::to_string(step.from) + " to " +
                   std::to_string(step.to));
      Bytes bytes = mapped ? Bytes::mapped(step.from) : Bytes::uninitialised(step.from);
      EXPECT_EQ(bytes.is_mapped(), mapped);
      if (mapped) {
        // The alignment is asked of the mapped kind alone, even for a single byte; heap storage
        // promises no such address.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % kHuge, 0u);
      }
      fill(bytes, 0);
      bytes.resize_uninitialised(step.to);
      ASSERT_EQ(bytes.size(), step.to);
      // Just the smaller of the two sizes can be compared: bytes gained by growing have no defined
      // value until they are written, and bytes lost by shrinking are gone.
      EXPECT_TRUE(intact(bytes, std::min(step.from, step.to)));
      fill(bytes, std::min(step.from, step.to));  // every new byte is writable
      EXPECT_TRUE(intact(bytes, step.to));
      Bytes moved = std::move(bytes);
      // The moved-from object is looked at on purpose: it must be left empty, so that the mapping
      // has one owner and is released once.
      EXPECT_TRUE(bytes.empty());
      // Storage resized to 0 no longer counts as mapped, even if it began as a mapping.
      EXPECT_EQ(moved.is_mapped(), mapped && step.to > 0);
      EXPECT_TRUE(intact(moved, step.to));
      EXPECT_EQ(Bytes(moved), moved);  // a copy is plain heap storage with the same bytes
    }
  }
  EXPECT_TRUE(Bytes::mapped(0).empty());
}

TEST(Protocol, ADocumentAnnouncedLargerThanItsBytesCostsOnlyTheBound) {
  // A frame that announces the largest document but ends after a few reads:
  // no buffer offered for it is larger than the up-front bound, and the short
  // document is refused as an early end.
  std::vector<std::uint8_t> document(3 * 4093, 0x5A);
  std::vector<std::uint8_t> stream;
  MemoryWriter writer(&stream);
  ASSERT_TRUE(write_open(writer, document).has_value());
  // The frame length also counts the tag byte, hence the limit plus 1. Just the header is changed;
  // about 12 KB of document still follow. The copy below puts the number in host order, which
  // matches the little-endian wire on a little-endian machine.
  const auto announced = static_cast<std::uint32_t>(kDocumentLimit + 1);
  std::memcpy(stream.data(), &announced, sizeof announced);
  WatchedReader reader(stream, 4093);
  auto refused = read_request(reader);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, IoErrorKind::UnexpectedEof);
  ASSERT_GT(reader.offers.size(), 2u);
  // A sender can announce any length up to the limit at no cost, so storage beyond the bound must
  // be earned by bytes that really arrive.
  for (const auto& offer : reader.offers) EXPECT_LE(offer.size, kDocumentUpFront);
  EXPECT_EQ(reader.offers[2].size, kDocumentUpFront);
}

// A document lent to a pipe (its pages handed over, not copied) must reach
// the reader as it was even when its mapping is gone before the reader takes
// it, and when the freed memory is mapped and written again at once.
TEST(Protocol, ALentOpenRequestArrivesWholeAfterItsMappingIsReleased) {
  constexpr std::size_t kSize = (512 << 10) + 77;  // lent (64 KiB or more), and fits the pipe
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.has_value());
  // Writing and reading happen one after the other on this thread, so the pipe must hold the whole
  // frame, the document and 5 bytes for length and tag. In a smaller pipe the write would wait for
  // a reader that never comes.
  ASSERT_GE(fcntl(pipe->write.get(), F_SETPIPE_SZ, 1 << 20), static_cast<int>(kSize + 5));
  std::vector<std::uint8_t> expected(kSize);
  for (std::size_t i = 0; i < kSize; ++i) expected[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  {
    auto document = std::make_unique<Bytes>(Bytes::mapped(kSize));
    ASSERT_TRUE(document->is_mapped());
    std::copy(expected.begin(), expected.end(), document->begin());
    LendingWriter writer(std::move(pipe->write));
    ASSERT_TRUE(write_open(writer, document->view(), true).has_value());
    // Nothing has been read yet, so the writer must still report lent bytes. This shows that the
    // lending path was taken; a plain copy into the pipe would also pass the comparison at the end
    // and prove nothing.
    EXPECT_TRUE(writer.lends_unread_bytes());
    // The mapping has to go before the first read below. Reading first would empty the pipe and
    // leave nothing that the release could damage.
    document.reset();
    // Fresh mappings written over, where the released pages might be reused.
    for (int i = 0; i < 4; ++i) {
      Bytes other = Bytes::mapped(kSize);
      // The filler 0xEE makes damage visible: if a released page were reused while the pipe still
      // refers to it, the reader would find this value in place of the document's bytes.
      std::fill(other.begin(), other.end(), std::uint8_t{0xEE});
    }
  }
  FdReader reader(std::move(pipe->read));
  auto read = read_request(reader);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  ASSERT_TRUE(read->has_value());
  const auto& open = std::get<request::Open>(**read);
  ASSERT_EQ(open.document.size(), kSize);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), open.document.begin()));
}

TEST(Protocol, OpenRequestsAreBoundedByTheDocumentLimit) {
  // Untouched anonymous pages cost nothing; the counting writer never reads them.
  const std::size_t size = kDocumentLimit + 1;
  // The region is one byte over the limit, so the same mapping serves both the largest accepted
  // document and the smallest refused one.
  void* region = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  std::span<const std::uint8_t> all(static_cast<const std::uint8_t*>(region), size);

  testing::CountingWriter exact;
  ASSERT_TRUE(write_open(exact, all.first(kDocumentLimit)).has_value());
  EXPECT_EQ(exact.written, 4u + 1u + kDocumentLimit);

  testing::CountingWriter over;
  auto refused = write_open(over, all);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "document exceeds the helper limit");
  // The size is checked before the header goes out. A refusal after a partial write would leave
  // the stream inside a frame, and the reader would take the next request for document bytes.
  EXPECT_EQ(over.written, 0u);
  munmap(region, size);
}

// The names are compared as exact text, so renaming a failure or giving two of them the same
// string shows up here.
TEST(Protocol, FailureNamesAreTheirIdentifiers) {
  EXPECT_EQ(name(Failure::PasswordRequired), "PasswordRequired");
  EXPECT_EQ(name(Failure::Malformed), "Malformed");
  EXPECT_EQ(name(Failure::Unsupported), "Unsupported");
  EXPECT_EQ(name(Failure::ResourceLimit), "ResourceLimit");
  EXPECT_EQ(name(Failure::InvalidRequest), "InvalidRequest");
  EXPECT_EQ(name(Failure::Internal), "Internal");
}

}  // namespace
}  // namespace vornet_pdf::protocol
