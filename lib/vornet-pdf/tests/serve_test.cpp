// The serve loop: conversation order, the bounds it enforces on behalf of the
// viewer, and the clean-up of what an engine answers.
#include <cmath>
#include <functional>
#include <limits>
#include <new>

#include <gtest/gtest.h>

#include "streams.hpp"
#include "vornet-pdf/serve.hpp"

namespace vornet_pdf::serve {
namespace {

using protocol::Failure;
using protocol::Request;
using protocol::Response;
namespace rq = protocol::request;
namespace rs = protocol::response;

// An engine whose answers each test sets.
struct ScriptedEngine final : Engine {
  // Ignores the bytes it is given and reports three pages, so page indexes 0 to 2 exist unless a
  // test replaces this answer.
  std::function<std::expected<std::uint32_t, Failure>(Bytes)> on_open = [](auto) {
    return std::expected<std::uint32_t, Failure>(3);
  };
  // The same description goes out for every page. A side of 0, a rotation of 4 or a fourth value
  // of 0 here makes the serve loop answer Malformed.
  PageInfo info{100, 100, 0, 1};
  // Labels follow the index: "p0", "p1", "p2". An engine may also answer nullopt, which reaches
  // the viewer as an empty text.
  std::function<std::expected<std::optional<std::string>, Failure>(std::uint32_t)> on_label = [](std::uint32_t i) {
    return std::expected<std::optional<std::string>, Failure>("p" + std::to_string(i));
  };
  std::vector<PageLink> link_list;
  // Added to the correct buffer length in render, so that a test can hand back a buffer that is a
  // byte short or a byte long.
  long render_bytes_delta = 0;
  // One entry for each render call that got through to the engine. Staying empty proves that the
  // loop refused the request by itself.
  std::vector<Placement> placements;
  // Lets a test show that a bad page index was refused before the engine was asked about the page.
  int page_calls = 0;

  std::expected<std::uint32_t, Failure> open(Bytes d) override { return on_open(std::move(d)); }
  std::expected<PageInfo, Failure> page(std::uint32_t) override {
    ++page_calls;
    return info;
  }
  std::expected<std::optional<std::string>, Failure> label(std::uint32_t i) override { return on_label(i); }
  // Four bytes per pixel, all 255. The cast comes first so that the whole product is computed as a
  // long: a 4 by 4 tile gives 64 bytes, or 63 with a delta of -1.
  std::expected<std::vector<std::uint8_t>, Failure> render(std::uint32_t, const Placement& p) override {
    placements.push_back(p);
    long n = static_cast<long>(p.tile_width) * p.tile_height * 4 + render_bytes_delta;
    return std::vector<std::uint8_t>(static_cast<std::size_t>(n), 255);
  }
  std::expected<std::vector<PageLink>, Failure> links(std::uint32_t) override { return link_list; }
};

// What one run of the loop left behind: how it ended, and the replies it had written by then, in
// order.
struct Conversation {
  std::expected<void, IoError> result;
  std::vector<Response> replies;
};

// Encodes all requests up front, runs the loop to its end on this thread, then decodes what it
// wrote. The `tail` goes in raw after the last whole frame, which is how a test cuts the input in
// the middle of one.
Conversation converse(Engine& engine, const std::vector<Request>& requests, std::vector<std::uint8_t> tail = {}) {
  std::vector<std::uint8_t> in;
  for (const Request& r : requests) {
    std::vector<std::uint8_t> bytes;
    testing::MemoryWriter w(&bytes);
    // EXPECT rather than ASSERT, here and below: a fatal assertion returns without a value, which
    // a function with a result cannot do.
    EXPECT_TRUE(protocol::write_request(w, r).has_value());
    in.insert(in.end(), bytes.begin(), bytes.end());
  }
  in.insert(in.end(), tail.begin(), tail.end());
  // The writer handed to serve keeps only a pointer to this vector, so the vector is held here,
  // where it outlives the run and can be read back.
  auto out = std::make_shared<std::vector<std::uint8_t>>();
  Conversation c;
  // The reader keeps its default chunk of 7 bytes, so the loop has to put longer frames together
  // from several reads.
  c.result = serve(engine, std::make_unique<testing::MemoryReader>(in), std::make_unique<testing::MemoryWriter>(out.get()));
  testing::MemoryReader reader(*out, 1 << 20);
  for (;;) {
    auto r = protocol::read_response(reader);
    EXPECT_TRUE(r.has_value());
    // An empty optional marks the end of the replies. An error stops the loop too, after the
    // EXPECT above has recorded it; otherwise a broken stream could keep it going.
    if (!r || !*r) break;
    c.replies.push_back(std::move(**r));
  }
  return c;
}

// Wrapped as a Response, so that a failure compares directly with an entry of `replies`.
Response fail(Failure f) { return rs::Failure{f}; }
// A document of one byte is enough, as the scripted engine does not look at the content.
const rq::Open kOpen{{'x'}};

TEST(Serve, EndsCleanlyWhenTheRequestsEndBetweenFrames) {
  ScriptedEngine engine;
  auto c = converse(engine, {kOpen, rq::Page{0}});
  EXPECT_TRUE(c.result.has_value());
  ASSERT_EQ(c.replies.size(), 2u);
  EXPECT_EQ(c.replies[0], Response(rs::Opened{3}));

  // Two bytes of a four-byte length: the input stops inside a frame, which is an error, whereas
  // stopping between frames is a normal end.
  auto cut = converse(engine, {}, {9, 0});
  ASSERT_FALSE(cut.result.has_value());
  EXPECT_EQ(cut.result.error().kind, IoErrorKind::UnexpectedEof);
}

// Each list goes wrong at its last request: five ask for something before any Open, and the sixth
// opens twice. The loop ends with an error there instead of sending a failure reply.
TEST(Serve, RequestsMustFollowExactlyOneOpen) {
  const std::vector<std::vector<Request>> conversations = {
      {rq::Page{0}},
      {rq::Labels{}},
      {rq::Links{0}},
      {rq::Render{0, 0, 0, 1, 1, 1.0}},
      {rq::Info{}},
      {kOpen, kOpen},
  };
  for (const auto& requests : conversations) {
    ScriptedEngine engine;
    auto c = converse(engine, requests);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(c.result.error().message, "requests must follow exactly one open");
    // Only the successful Open, if any, was answered.
    EXPECT_EQ(c.replies.size(), requests.size() - 1);
  }
}

TEST(Serve, AFailedOpenLeavesTheLoopWaitingForAnother) {
  ScriptedEngine engine;
  int calls = 0;
  engine.on_open = [&](auto) -> std::expected<std::uint32_t, Failure> {
    // The count is compared before it grows, so the first Open fails and the second succeeds with
    // two pages. Page 1 is then the last valid index.
    if (calls++ == 0) return std::unexpected(Failure::PasswordRequired);
    return 2;
  };
  auto c = converse(engine, {kOpen, kOpen, rq::Page{1}});
  EXPECT_TRUE(c.result.has_value());
  ASSERT_EQ(c.replies.size(), 3u);
  EXPECT_EQ(c.replies[0], fail(Failure::PasswordRequired));
  EXPECT_EQ(c.replies[1], Response(rs::Opened{2}));
  EXPECT_EQ(c.replies[2], Response(rs::Page{engine.info}));
}

// The bound is inclusive: 10000 pages open, 10001 do not.
TEST(Serve, DocumentsAboveTenThousandPagesStayUnopened) {
  ScriptedEngine engine;
  engine.on_open = [](auto) { return std::expected<std::uint32_t, Failure>(10000); };
  auto ok = converse(engine, {kOpen});
  EXPECT_EQ(ok.replies.at(0), Response(rs::Opened{10000}));

  engine.on_open = [](auto) { return std::expected<std::uint32_t, Failure>(10001); };
  // The refused document does not count as open even though the engine accepted it, so the Page
  // that follows breaks the order rule and ends the conversation after a single reply.
  auto big = converse(engine, {kOpen, rq::Page{0}});
  ASSERT_FALSE(big.result.has_value());
  EXPECT_EQ(big.result.error().message, "requests must follow exactly one open");
  ASSERT_EQ(big.replies.size(), 1u);
  EXPECT_EQ(big.replies[0], fail(Failure::ResourceLimit));
}

// Zero pages is still a successful Open. Labels has an empty list to send, while index 0 is
// already out of range for the requests that name a page.
TEST(Serve, ADocumentWithoutPages) {
  ScriptedEngine engine;
  engine.on_open = [](auto) { return std::expected<std::uint32_t, Failure>(0); };
  auto c = converse(engine, {kOpen, rq::Labels{}, rq::Page{0}, rq::Links{0}, rq::Render{0, 0, 0, 1, 1, 1.0}});
  ASSERT_EQ(c.replies.size(), 5u);
  EXPECT_EQ(c.replies[0], Response(rs::Opened{0}));
  EXPECT_EQ(c.replies[1], Response(rs::Labels{}));
  // Replies 2 to 4 answer Page, Links and Render.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(c.replies[i], fail(Failure::InvalidRequest));
  EXPECT_EQ(engine.page_calls, 0);
}

// Links and Render depend on the page's size as well, so all three requests must fail alike when
// the engine's description cannot be used.
TEST(Serve, UnusablePageInformationIsMalformed) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const PageInfo bad[] = {{0, 100, 0, 1},  {-1, 100, 0, 1}, {inf, 100, 0, 1}, {nan, 100, 0, 1},
                          {100, 0, 0, 1},  {100, 100, 4, 1}, {100, 100, 0, 0}, {100, 100, 0, nan}};
  for (const PageInfo& info : bad) {
    ScriptedEngine engine;
    engine.info = info;
    // This link would be fine on a usable page, so the Malformed reply to Links can only come from
    // the page information.
    engine.link_list = {{1, 1, 2, 2, std::nullopt}};
    auto c = converse(engine, {kOpen, rq::Page{0}, rq::Links{0}, rq::Render{0, 0, 0, 1, 1, 1.0}});
    ASSERT_EQ(c.replies.size(), 4u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(c.replies[i], fail(Failure::Malformed)) << info.width << " " << int(info.rotation);
  }
  // The smallest positive float and a rotation of 3 still pass. Describing a page does not require
  // that it fill a pixel; that is checked only when it is rendered.
  ScriptedEngine tiny;
  tiny.info = {std::numeric_limits<float>::denorm_min(), 1, 3, 1};
  auto c = converse(tiny, {kOpen, rq::Page{0}});
  EXPECT_EQ(c.replies.at(1), Response(rs::Page{tiny.info}));
}

// One tile request on a page 100 units high. An empty `failure` means that pixels are expected.
struct RenderCase {
  const char* name;
  float page_width;
  rq::Render tile;
  std::optional<Failure> failure;
};

// The order shows where two rules are broken at once: a tile 0 wide at scale 0 gets the scale's
// ResourceLimit, not the InvalidRequest that the empty tile gets at scale 1.
TEST(Serve, RenderChecksInTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Page sizes are in pixels after scaling: 612 * 64 = 39,168 passes and 5000 * 64 = 320,000 does
  // not, while 0.4 rounds to 0 and 0.5 to 1. Only the tile's origin must lie on the page, so 8
  // columns starting at 611 of 612 are served. An x of 2^31 would turn negative in a signed 32-bit
  // offset and must be refused as too large.
  const RenderCase cases[] = {
      {"scale 64", 612, {0, 0, 0, 8, 8, 64.0}, std::nullopt},
      {"scale above 64", 612, {0, 0, 0, 8, 8, 64.000001}, Failure::ResourceLimit},
      {"scale 0", 612, {0, 0, 0, 8, 8, 0.0}, Failure::ResourceLimit},
      {"scale NaN", 612, {0, 0, 0, 8, 8, nan}, Failure::ResourceLimit},
      {"scale negative", 612, {0, 0, 0, 8, 8, -1.0}, Failure::ResourceLimit},
      {"scale infinite", 612, {0, 0, 0, 8, 8, inf}, Failure::ResourceLimit},
      {"tile 2048 wide", 612, {0, 0, 0, 2048, 1, 1.0}, std::nullopt},
      {"tile 2049 wide", 612, {0, 0, 0, 2049, 1, 1.0}, Failure::ResourceLimit},
      {"tile 2049 high", 612, {0, 0, 0, 1, 2049, 1.0}, Failure::ResourceLimit},
      {"tile 0 wide", 612, {0, 0, 0, 0, 1, 1.0}, Failure::InvalidRequest},
      {"tile 0 wide at scale 0", 612, {0, 0, 0, 0, 1, 0.0}, Failure::ResourceLimit},
      {"page 39,168 pixels wide", 612, {0, 0, 0, 8, 8, 64.0}, std::nullopt},
      {"page 320,000 pixels wide", 5000, {0, 0, 0, 8, 8, 64.0}, Failure::ResourceLimit},
      {"page rounding to 0 pixels", 0.4f, {0, 0, 0, 8, 8, 1.0}, Failure::ResourceLimit},
      {"page rounding up to 1 pixel", 0.5f, {0, 0, 0, 8, 8, 1.0}, std::nullopt},
      {"last column", 612, {0, 611, 0, 8, 8, 1.0}, std::nullopt},
      {"past the last column", 612, {0, 612, 0, 8, 8, 1.0}, Failure::InvalidRequest},
      {"x of 2^31", 612, {0, 0x80000000u, 0, 8, 8, 1.0}, Failure::InvalidRequest},
      {"past the last row", 612, {0, 0, 100, 8, 8, 1.0}, Failure::InvalidRequest},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    engine.info = {c.page_width, 100, 0, 1};
    auto conv = converse(engine, {kOpen, c.tile});
    ASSERT_EQ(conv.replies.size(), 2u);
    if (c.failure) {
      EXPECT_EQ(conv.replies[1], fail(*c.failure));
      // A refused tile must not cost the engine any work.
      EXPECT_TRUE(engine.placements.empty());
    } else {
      const auto* pixels = std::get_if<rs::Pixels>(&conv.replies[1]);
      ASSERT_NE(pixels, nullptr);
      // The reply keeps the size asked for, even where the tile hangs over the edge of the page.
      EXPECT_EQ(pixels->width, c.tile.width);
      EXPECT_EQ(pixels->height, c.tile.height);
    }
  }
}

TEST(Serve, RenderPlacesThePageAndChecksTheEnginesBytes) {
  ScriptedEngine engine;
  engine.info = {612.0f, 792.0f, 0, 1};
  auto c = converse(engine, {kOpen, rq::Render{1, 300, 20, 256, 128, 2.0}});
  ASSERT_EQ(engine.placements.size(), 1u);
  // The page is placed relative to the tile: at scale 2 it measures 612 * 2 = 1224 by 792 * 2 =
  // 1584, and a tile starting at (300, 20) sees the page's corner at (-300, -20).
  EXPECT_EQ(engine.placements[0], (Placement{256, 128, -300, -20, 1224, 1584}));

  // A 4 by 4 tile needs 64 bytes. Both 63 and 65 are the engine's mistake, hence Internal, and no
  // pixels are sent.
  for (long delta : {-1L, 1L}) {
    ScriptedEngine off;
    off.render_bytes_delta = delta;
    auto r = converse(off, {kOpen, rq::Render{0, 0, 0, 4, 4, 1.0}});
    EXPECT_EQ(r.replies.at(1), fail(Failure::Internal));
  }
}

TEST(Serve, LinksAreNormalisedClampedAndBounded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ScriptedEngine engine;
  // Ten pages make target 3 valid and target 12 not.
  engine.on_open = [](auto) { return std::expected<std::uint32_t, Failure>(10); };
  engine.link_list = {
      {10, 20, 5, 8, 3},                // corners swapped: sent normalised
      {150, 10, 200, 20, 1},            // wholly right of the page: dropped
      {nan, 1, 2, 3, 1},                // not finite: dropped
      {1, 1, 50, 50, 12},               // target beyond the document: kept without target
      {-5, 90, 30, 130, std::nullopt},  // clamped to the page
      {20, 20, 20, 30, 1},              // no width: dropped
  };
  auto c = converse(engine, {kOpen, rq::Links{0}});
  const auto& links = std::get<rs::Links>(c.replies.at(1)).links;
  // Three of the six links survive, in the engine's order. The last one shows the clamp to a page
  // of 100 by 100: x from -5 to 0, and the lower edge from 130 to 100.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0], (PageLink{5, 8, 10, 20, 3}));
  EXPECT_EQ(links[1], (PageLink{1, 1, 50, 50, std::nullopt}));
  EXPECT_EQ(links[2], (PageLink{0, 90, 30, 100, std::nullopt}));

  // Too many links are cut to the first 4096 rather than failing the request.
  engine.link_list.assign(5000, PageLink{1, 1, 2, 2, 0});
  auto many = converse(engine, {kOpen, rq::Links{0}});
  EXPECT_EQ(std::get<rs::Links>(many.replies.at(1)).links.size(), 4096u);
}

TEST(Serve, LabelsHaveOneBoundedTextPerPage) {
  ScriptedEngine engine;
  engine.on_label = [](std::uint32_t i) -> std::expected<std::optional<std::string>, Failure> {
    // Longer than the 256 bytes a label may have, so the reply carries the first 256.
    if (i == 0) return std::string(300, 'a');
    if (i == 1) return std::nullopt;
    return "iii";
  };
  auto c = converse(engine, {kOpen, rq::Labels{}});
  // A missing label holds its place as an empty text, so that position i in the list still belongs
  // to page i.
  EXPECT_EQ(c.replies.at(1), Response(rs::Labels{{std::string(256, 'a'), "", "iii"}}));

  engine.on_label = [](std::uint32_t i) -> std::expected<std::optional<std::string>, Failure> {
    // Only the last page fails, yet the two labels before it are given up: the reply is either the
    // whole list or a failure.
    if (i == 2) return std::unexpected(Failure::Malformed);
    return "x";
  };
  auto failed = converse(engine, {kOpen, rq::Labels{}, rq::Page{0}});
  EXPECT_EQ(failed.replies.at(1), fail(Failure::Malformed));
  EXPECT_EQ(failed.replies.size(), 3u);  // the loop goes on
}

TEST(Serve, TheDocumentsDescriptionHasBoundedTexts) {
  // An engine that says nothing describes a document read as it stands.
  ScriptedEngine plain;
  auto c = converse(plain, {kOpen, rq::Info{}});
  EXPECT_EQ(c.replies.at(1), Response(rs::Info{protocol::DocumentInfo{}}));

  // Overrides `info`, which the scripted engine leaves to the base class; the other answers are
  // the least that satisfies the interface.
  struct Describing final : Engine {
    std::expected<protocol::DocumentInfo, Failure> described;
    std::expected<std::uint32_t, Failure> open(Bytes) override { return 1; }
    std::expected<PageInfo, Failure> page(std::uint32_t) override { return PageInfo{1, 1, 0, 1}; }
    std::expected<std::optional<std::string>, Failure> label(std::uint32_t) override { return std::nullopt; }
    std::expected<std::vector<std::uint8_t>, Failure> render(std::uint32_t, const Placement&) override { return {}; }
    std::expected<std::vector<PageLink>, Failure> links(std::uint32_t) override { return {}; }
    std::expected<protocol::DocumentInfo, Failure> info() override { return described; }
  };
  Describing engine;
  // 255 ASCII bytes and then a two-byte character: the cut keeps the 255.
  engine.described = protocol::DocumentInfo{true, std::string(255, 't') + "\xC3\xA9", std::string(300, 'a')};
  auto cut = converse(engine, {kOpen, rq::Info{}});
  // The limit is 256 bytes for each text. Keeping 256 of the first would split the two-byte
  // character, so it ends at 255, while the plain second text uses all 256.
  EXPECT_EQ(cut.replies.at(1), Response(rs::Info{protocol::DocumentInfo{true, std::string(255, 't'), std::string(256, 'a')}}));
  engine.described = std::unexpected(Failure::Internal);
  auto failed = converse(engine, {kOpen, rq::Info{}, rq::Page{0}});
  // A failed description costs only this reply; the Page after it is still answered.
  EXPECT_EQ(failed.replies.at(1), fail(Failure::Internal));
  EXPECT_EQ(failed.replies.size(), 3u);
}

// The exception must not leave the loop. Running out of memory is reported as ResourceLimit, and
// the conversation carries on with the next request.
TEST(Serve, AnEngineThatThrowsBecomesAFailureReply) {
  ScriptedEngine engine;
  engine.on_label = [](std::uint32_t) -> std::expected<std::optional<std::string>, Failure> { throw std::bad_alloc(); };
  engine.on_open = [](auto) -> std::expected<std::uint32_t, Failure> { return 1; };
  auto c = converse(engine, {kOpen, rq::Labels{}, rq::Page{0}});
  EXPECT_EQ(c.replies.at(1), fail(Failure::ResourceLimit));
  EXPECT_EQ(c.replies.size(), 3u);
}

}  // namespace
}  // namespace vornet_pdf::serve
