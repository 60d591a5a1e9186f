#pragma once
// The conversation between the viewer and the PDF helper: little-endian,
// length-prefixed frames whose first payload byte is the message tag. The viewer
// writes requests and reads replies; the helper does the opposite. Every bound is
// checked by the reading side before it allocates.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vornet-pdf/bytes.hpp"
#include "vornet-pdf/io.hpp"

namespace vornet_pdf::protocol {

// Largest frame length each direction accepts: a whole document of 1 GiB plus
// room for the tag, and a 2048 x 2048 tile plus its header.
inline constexpr std::uint32_t kRequestFrameLimit = 0x40000010;
inline constexpr std::uint32_t kResponseFrameLimit = 0x1000010;
inline constexpr std::uint64_t kDocumentLimit = 1ULL << 30;
// Pixel replies above a 1024 x 1024 tile are read into a mapping of their own.
inline constexpr std::size_t kMappedPixelsFrom = std::size_t{1024} * 1024 * 4;
// A document is received into storage sized from its announced length, up to
// this much at once; a longer one grows beyond it only as its bytes arrive, so
// an announcement whose bytes never come costs no more than this.
inline constexpr std::size_t kDocumentUpFront = std::size_t{64} << 20;
inline constexpr std::uint32_t kLabelCountLimit = 10000;
inline constexpr std::size_t kLabelByteLimit = 256;
inline constexpr std::uint32_t kLinkCountLimit = 4096;

// What an engine or the helper's checks report instead of an answer. The order
// is the wire order: code = position + 1.
enum class Failure : std::uint8_t {
  PasswordRequired,
  Malformed,
  Unsupported,
  ResourceLimit,
  InvalidRequest,
  Internal,
};
inline constexpr std::uint8_t kFailureCount = 6;

// The failure's name as people see it ("PasswordRequired", "Malformed", ...).
std::string_view name(Failure failure);

struct PageInfo {
  float width = 0;      // points
  float height = 0;     // points
  std::uint8_t rotation = 0;  // clockwise quarter turns, 0 to 3
  float user_unit = 1;  // size of one point in 1/72 inch
  bool operator==(const PageInfo&) const = default;
};

// A link area in points from the page's top-left corner, y downward, and the
// page it leads to when it leads to one.
struct PageLink {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::optional<std::uint32_t> target;
  bool operator==(const PageLink&) const = default;
};

namespace request {
struct Open {
  Bytes document;
  bool operator==(const Open&) const = default;
};
struct Page {
  std::uint32_t page = 0;
  bool operator==(const Page&) const = default;
};
struct Labels {
  bool operator==(const Labels&) const = default;
};
struct Links {
  std::uint32_t page = 0;
  bool operator==(const Links&) const = default;
};
// A tile of width x height pixels whose top-left corner is pixel (x, y) of the
// page rendered at `scale` pixels per point.
struct Render {
  std::uint32_t page = 0, x = 0, y = 0, width = 0, height = 0;
  double scale = 0;
  bool operator==(const Render&) const = default;
};
// What the document says about itself and how it was read.
struct Info {
  bool operator==(const Info&) const = default;
};
}  // namespace request

using Request =
    std::variant<request::Open, request::Page, request::Labels, request::Links, request::Render, request::Info>;

// The document's own description and whether the engine had to rebuild its
// structure to read it (as for a file cut short). Texts are empty when the
// document gives none, and at most 256 bytes of UTF-8 on the wire.
struct DocumentInfo {
  bool repaired = false;
  std::string title;
  std::string author;
  bool operator==(const DocumentInfo&) const = default;
};

namespace response {
struct Opened {
  std::uint32_t page_count = 0;
  bool operator==(const Opened&) const = default;
};
struct Page {
  PageInfo info;
  bool operator==(const Page&) const = default;
};
struct Labels {
  std::vector<std::string> labels;
  bool operator==(const Labels&) const = default;
};
struct Links {
  std::vector<PageLink> links;
  bool operator==(const Links&) const = default;
};
// Blue, green, red, alpha bytes, rows top to bottom without padding.
struct Pixels {
  std::uint32_t width = 0, height = 0;
  Bytes data;
  bool operator==(const Pixels&) const = default;
};
struct Failure {
  protocol::Failure code = protocol::Failure::Internal;
  bool operator==(const Failure&) const = default;
};
struct Info {
  DocumentInfo info;
  bool operator==(const Info&) const = default;
};
}  // namespace response

using Response = std::variant<response::Opened, response::Page, response::Labels, response::Links, response::Pixels,
                              response::Failure, response::Info>;

// The reply's kind as the viewer's messages name it: "open", "page", "labels",
// "links", "pixels of another size", "failure", "info".
std::string_view kind_name(const Response& response);

// Reading gives nothing when the stream ended cleanly between frames.
std::expected<std::optional<Request>, IoError> read_request(ByteReader& reader);
std::expected<void, IoError> write_request(ByteWriter& writer, const Request& request);
// An Open request straight from the document's bytes, without copying them.
// With `lend`, the document's bytes go to writer.write_all_lent (see
// ByteWriter), so the caller must keep them as that asks.
std::expected<void, IoError> write_open(ByteWriter& writer, std::span<const std::uint8_t> document, bool lend = false);
std::expected<std::optional<Response>, IoError> read_response(ByteReader& reader);
std::expected<void, IoError> write_response(ByteWriter& writer, const Response& response);
// The 13 bytes in front of the pixels of a Pixels reply (length, tag, size).
inline constexpr std::size_t kPixelsHeadBytes = 13;
void pixels_head(std::span<std::uint8_t, kPixelsHeadBytes> out, std::uint32_t width, std::uint32_t height,
                 std::size_t pixel_bytes);
// A Pixels reply straight from the pixels' bytes, without copying them.
std::expected<void, IoError> write_pixels(ByteWriter& writer, std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> pixels);

// A read position over one frame's payload.
struct Cursor {
  std::span<const std::uint8_t> rest;
};

std::expected<std::uint32_t, IoError> u32_field(Cursor& cursor);
std::expected<void, IoError> finished(const Cursor& cursor);
std::expected<std::vector<std::string>, IoError> labels(Cursor& cursor);
// One text as a label is sent: its u16 length, then that many bytes of UTF-8.
std::expected<std::string, IoError> label_text(Cursor& cursor);
// A document description: one flag byte (bit 0: repaired; no other bit may be
// set), then the title and the author as label texts.
std::expected<DocumentInfo, IoError> document_info(Cursor& cursor);
std::expected<std::vector<PageLink>, IoError> links(Cursor& cursor);
IoError invalid(std::string_view message);

// The longest prefix of `text` of at most 256 bytes that ends on a character
// boundary.
std::string_view bounded_label(std::string_view text);

}  // namespace vornet_pdf::protocol
