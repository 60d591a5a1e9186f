#include "vornet-pdf/protocol.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "vornet-base/utf8.hpp"

namespace vornet_pdf::protocol {

static_assert(std::endian::native == std::endian::little, "the wire format is written as native little-endian");

namespace {

// Tags on the wire. The order of the variants differs from these numbers.
// The document description came later than the first five requests and six
// replies and sits apart from them, so the numbers after each first set stay
// free and unknown.
enum RequestTag : std::uint8_t { kOpen = 1, kPage = 2, kRender = 3, kLabels = 4, kLinks = 5, kInfo = 16 };
enum ResponseTag : std::uint8_t {
  kOpened = 1,
  kPageInfo = 2,
  kPixels = 3,
  kFailure = 4,
  kLabelList = 5,
  kLinkList = 6,
  kDocumentInfo = 16,
};
// The one flag of a document description: its structure was rebuilt.
constexpr std::uint8_t kRepairedFlag = 1;

constexpr std::size_t kLinkRecordBytes = 21;
// Payload bytes are read in slices so that a frame announcing a large length
// costs memory only as its bytes actually arrive.
constexpr std::size_t kReadSlice = 1 << 20;

template <typename T>
std::expected<T, IoError> scalar(Cursor& cursor) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (cursor.rest.size() < sizeof(T)) return std::unexpected(invalid("truncated frame"));
  T value;
  std::memcpy(&value, cursor.rest.data(), sizeof(T));
  cursor.rest = cursor.rest.subspan(sizeof(T));
  return value;
}

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Fills `out` with `length` bytes from the stream. The buffer grows a slice at a
// time, so a frame announcing a large length costs memory only as its bytes
// actually arrive. A std::vector clears what it grows by; each slice is cleared
// just before the read lands in it, while its lines are still in cache.
std::expected<void, IoError> read_body(ByteReader& reader, std::vector<std::uint8_t>& out, std::size_t length) {
  out.clear();
  std::size_t done = 0;
  while (done < length) {
    if (done == out.size()) out.resize(std::min(length, done + kReadSlice));
    auto n = reader.read(std::span(out).subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(unexpected_eof());
    done += *n;
  }
  return {};
}

// A document body: up to the document limit, so it goes into storage that is
// not cleared and, unless it is small, a mapping of its own that takes huge
// pages as the bytes land (a document of tens of megabytes would otherwise
// cost a fault per 4 KiB, which is most of the time its trip through the pipe
// takes). A document of up to
// `kDocumentUpFront` bytes lands in one buffer of its announced length and is
// never moved; a longer one starts from that much and doubles as its bytes
// arrive, so memory follows what actually came, and the mapping grows without
// its bytes being copied.
std::expected<Bytes, IoError> read_document(ByteReader& reader, std::size_t length) {
  Bytes out = Bytes::long_lived(std::min(length, kDocumentUpFront));
  std::size_t done = 0;
  while (done < length) {
    if (done == out.size()) out.resize_uninitialised(std::min(length, out.size() * 2));
    auto n = reader.read(out.span().subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(unexpected_eof());
    done += *n;
  }
  return out;
}

// The start of a frame: its length (checked against the limit) and its tag.
struct FrameHead {
  std::uint32_t length;  // tag and body
  std::uint8_t tag;
};

// Reads a frame's length and tag, or nothing at a clean end between frames.
std::expected<std::optional<FrameHead>, IoError> read_head(ByteReader& reader, std::uint32_t limit) {
  std::uint8_t length_bytes[4];
  auto got = read_exact_or_end(reader, length_bytes);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::nullopt;
  std::uint32_t length;
  std::memcpy(&length, length_bytes, 4);
  if (length > limit) return std::unexpected(invalid("frame exceeds its limit"));
  if (length == 0) return std::unexpected(invalid("empty frame"));
  std::uint8_t tag;
  auto tag_read = read_exact_or_end(reader, std::span(&tag, 1));
  if (!tag_read) return std::unexpected(tag_read.error());
  if (!*tag_read) return std::unexpected(unexpected_eof());
  return FrameHead{length, tag};
}

std::expected<void, IoError> write_frame(ByteWriter& writer, std::span<const std::uint8_t> payload) {
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid("frame too large"));
  auto length = static_cast<std::uint32_t>(payload.size());
  std::uint8_t length_bytes[4];
  std::memcpy(length_bytes, &length, 4);
  // One call for both, so the reader is woken once per frame.
  if (auto r = writer.write_all_of(length_bytes, payload); !r) return r;
  return writer.flush();
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view name(Failure failure) {
  switch (failure) {
    case Failure::PasswordRequired: return "PasswordRequired";
    case Failure::Malformed: return "Malformed";
    case Failure::Unsupported: return "Unsupported";
    case Failure::ResourceLimit: return "ResourceLimit";
    case Failure::InvalidRequest: return "InvalidRequest";
    case Failure::Internal: return "Internal";
  }
  return "Internal";
}

std::string_view kind_name(const Response& response) {
  return std::visit(Overloaded{
                        [](const response::Opened&) { return std::string_view("open"); },
                        [](const response::Page&) { return std::string_view("page"); },
                        [](const response::Labels&) { return std::string_view("labels"); },
                        [](const response::Links&) { return std::string_view("links"); },
                        [](const response::Pixels&) { return std::string_view("pixels of another size"); },
                        [](const response::Failure&) { return std::string_view("failure"); },
                        [](const response::Info&) { return std::string_view("info"); },
                    },
                    response);
}

IoError invalid(std::string_view message) { return invalid_data(message); }

std::expected<std::uint32_t, IoError> u32_field(Cursor& cursor) { return scalar<std::uint32_t>(cursor); }

std::expected<void, IoError> finished(const Cursor& cursor) {
  if (!cursor.rest.empty()) return std::unexpected(invalid("trailing bytes in frame"));
  return {};
}

std::string_view bounded_label(std::string_view text) {
  if (text.size() <= kLabelByteLimit) return text;
  std::size_t cut = kLabelByteLimit;
  // Byte `cut` is the first one left out; step back while it continues a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::expected<std::vector<std::string>, IoError> labels(Cursor& cursor) {
  auto count = u32_field(cursor);
  if (!count) return std::unexpected(count.error());
  if (*count > kLabelCountLimit) return std::unexpected(invalid("too many labels"));
  std::vector<std::string> out;
  out.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto text = label_text(cursor);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<std::string, IoError> label_text(Cursor& cursor) {
  auto length = scalar<std::uint16_t>(cursor);
  if (!length) return std::unexpected(length.error());
  if (*length > kLabelByteLimit) return std::unexpected(invalid("label too long"));
  if (cursor.rest.size() < *length) return std::unexpected(invalid("truncated label"));
  auto bytes = cursor.rest.first(*length);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!vornet::is_valid_utf8(text)) return std::unexpected(invalid("label is not UTF-8"));
  cursor.rest = cursor.rest.subspan(*length);
  return std::string(text);
}

std::expected<DocumentInfo, IoError> document_info(Cursor& cursor) {
  auto flags = scalar<std::uint8_t>(cursor);
  if (!flags) return std::unexpected(flags.error());
  if ((*flags & ~kRepairedFlag) != 0) return std::unexpected(invalid("unknown info flags"));
  DocumentInfo info;
  info.repaired = (*flags & kRepairedFlag) != 0;
  for (std::string* text : {&info.title, &info.author}) {
    auto read = label_text(cursor);
    if (!read) return std::unexpected(read.error());
    *text = std::move(*read);
  }
  return info;
}

std::expected<std::vector<PageLink>, IoError> links(Cursor& cursor) {
  auto count = u32_field(cursor);
  if (!count) return std::unexpected(count.error());
  if (*count > kLinkCountLimit) return std::unexpected(invalid("too many links"));
  std::vector<PageLink> out;
  out.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (cursor.rest.size() < kLinkRecordBytes) return std::unexpected(invalid("truncated frame"));
    PageLink link;
    link.x0 = *scalar<float>(cursor);
    link.y0 = *scalar<float>(cursor);
    link.x1 = *scalar<float>(cursor);
    link.y1 = *scalar<float>(cursor);
    std::uint8_t flag = *scalar<std::uint8_t>(cursor);
    std::uint32_t target = *u32_field(cursor);
    if (flag > 1) return std::unexpected(invalid("link target flag"));
    if (flag == 1) link.target = target;
    out.push_back(link);
  }
  return out;
}

std::expected<std::optional<Request>, IoError> read_request(ByteReader& reader) {
  auto head = read_head(reader, kRequestFrameLimit);
  if (!head) return std::unexpected(head.error());
  if (!*head) return std::nullopt;
  // A document goes straight into the buffer it is kept in: it is never moved
  // again to drop the tag in front of it.
  if ((*head)->tag == kOpen) {
    auto document = read_document(reader, (*head)->length - 1);
    if (!document) return std::unexpected(document.error());
    return Request(request::Open{std::move(*document)});
  }
  std::vector<std::uint8_t> payload;
  if (auto body = read_body(reader, payload, (*head)->length - 1); !body) return std::unexpected(body.error());
  Cursor cursor{payload};
  Request request;
  switch ((*head)->tag) {
    case kPage: {
      auto page = u32_field(cursor);
      if (!page) return std::unexpected(page.error());
      request = request::Page{*page};
      break;
    }
    case kRender: {
      request::Render render;
      for (std::uint32_t* field : {&render.page, &render.x, &render.y, &render.width, &render.height}) {
        auto value = u32_field(cursor);
        if (!value) return std::unexpected(value.error());
        *field = *value;
      }
      auto scale = scalar<double>(cursor);
      if (!scale) return std::unexpected(scale.error());
      render.scale = *scale;
      request = render;
      break;
    }
    case kLabels: request = request::Labels{}; break;
    case kInfo: request = request::Info{}; break;
    case kLinks: {
      auto page = u32_field(cursor);
      if (!page) return std::unexpected(page.error());
      request = request::Links{*page};
      break;
    }
    default: return std::unexpected(invalid("unknown request"));
  }
  if (auto done = finished(cursor); !done) return std::unexpected(done.error());
  return request;
}

std::expected<void, IoError> write_open(ByteWriter& writer, std::span<const std::uint8_t> document, bool lend) {
  if (document.size() > kDocumentLimit) return std::unexpected(invalid("document exceeds the helper limit"));
  // The length, the tag and the document go out as they are: the document may be
  // a gigabyte, and copying it into one payload buffer would double the memory.
  auto length = static_cast<std::uint32_t>(document.size() + 1);
  std::uint8_t head[5];
  std::memcpy(head, &length, 4);
  head[4] = kOpen;
  if (lend) {
    if (auto r = write_all(writer, head); !r) return r;
    if (auto r = writer.write_all_lent(document); !r) return r;
  } else if (auto r = writer.write_all_of(head, document); !r) {
    return r;
  }
  return writer.flush();
}

std::expected<void, IoError> write_request(ByteWriter& writer, const Request& request) {
  if (const auto* open = std::get_if<request::Open>(&request)) return write_open(writer, open->document.view());
  std::vector<std::uint8_t> payload;
  std::visit(Overloaded{
                 [](const request::Open&) {},
                 [&](const request::Page& r) {
                   payload.push_back(kPage);
                   put(payload, r.page);
                 },
                 [&](const request::Labels&) { payload.push_back(kLabels); },
                 [&](const request::Info&) { payload.push_back(kInfo); },
                 [&](const request::Links& r) {
                   payload.push_back(kLinks);
                   put(payload, r.page);
                 },
                 [&](const request::Render& r) {
                   payload.push_back(kRender);
                   for (std::uint32_t v : {r.page, r.x, r.y, r.width, r.height}) put(payload, v);
                   put(payload, r.scale);
                 },
             },
             request);
  return write_frame(writer, payload);
}

std::expected<std::optional<Response>, IoError> read_response(ByteReader& reader) {
  auto head = read_head(reader, kResponseFrameLimit);
  if (!head) return std::unexpected(head.error());
  if (!*head) return std::nullopt;
  const std::size_t body_length = (*head)->length - 1;
  if ((*head)->tag == kPixels) {
    // The size comes first; the pixels then go straight into their own buffer.
    std::uint8_t size_bytes[8];
    if (body_length < sizeof size_bytes) {
      std::vector<std::uint8_t> rest;
      if (auto body = read_body(reader, rest, body_length); !body) return std::unexpected(body.error());
      return std::unexpected(invalid("truncated frame"));
    }
    auto got = read_exact_or_end(reader, size_bytes);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(unexpected_eof());
    std::uint32_t width, height;
    std::memcpy(&width, size_bytes, 4);
    std::memcpy(&height, size_bytes + 4, 4);
    // The pixels land in storage that is not cleared first: every byte of it
    // is overwritten by the read, and the length is bounded by the reply limit.
    // Pixels of more than a view's tile (a block drawn at once) get a
    // mapping of their own, which goes back to the system when they are
    // dropped instead of staying with the heap.
    const std::size_t pixel_bytes = body_length - sizeof size_bytes;
    Bytes pixels = pixel_bytes > kMappedPixelsFrom ? Bytes::mapped(pixel_bytes) : Bytes::uninitialised(pixel_bytes);
    auto got_pixels = read_exact_or_end(reader, pixels.span());
    if (!got_pixels) return std::unexpected(got_pixels.error());
    if (!*got_pixels) return std::unexpected(unexpected_eof());
    // width x height fits 64 bits; a product whose four-fold would wrap can
    // never match a real payload, so it is refused rather than wrapped.
    std::uint64_t area = static_cast<std::uint64_t>(width) * height;
    if (area > std::numeric_limits<std::uint64_t>::max() / 4 || area * 4 != pixels.size()) {
      return std::unexpected(invalid("pixel payload does not match its size"));
    }
    return Response(response::Pixels{width, height, std::move(pixels)});
  }
  std::vector<std::uint8_t> payload;
  if (auto body = read_body(reader, payload, body_length); !body) return std::unexpected(body.error());
  Cursor cursor{payload};
  Response response;
  switch ((*head)->tag) {
    case kOpened: {
      auto count = u32_field(cursor);
      if (!count) return std::unexpected(count.error());
      response = response::Opened{*count};
      break;
    }
    case kPageInfo: {
      PageInfo info;
      auto width = scalar<float>(cursor);
      if (!width) return std::unexpected(width.error());
      auto height = scalar<float>(cursor);
      if (!height) return std::unexpected(height.error());
      auto rotation = scalar<std::uint8_t>(cursor);
      if (!rotation) return std::unexpected(rotation.error());
      auto unit = scalar<float>(cursor);
      if (!unit) return std::unexpected(unit.error());
      info = PageInfo{*width, *height, *rotation, *unit};
      response = response::Page{info};
      break;
    }
    case kFailure: {
      auto code = scalar<std::uint8_t>(cursor);
      if (!code) return std::unexpected(code.error());
      if (static_cast<std::uint8_t>(*code - 1) >= kFailureCount) return std::unexpected(invalid("unknown failure"));
      response = response::Failure{static_cast<Failure>(*code - 1)};
      break;
    }
    case kLabelList: {
      auto list = labels(cursor);
      if (!list) return std::unexpected(list.error());
      response = response::Labels{std::move(*list)};
      break;
    }
    case kLinkList: {
      auto list = links(cursor);
      if (!list) return std::unexpected(list.error());
      response = response::Links{std::move(*list)};
      break;
    }
    case kDocumentInfo: {
      auto info = document_info(cursor);
      if (!info) return std::unexpected(info.error());
      response = response::Info{std::move(*info)};
      break;
    }
    default: return std::unexpected(invalid("unknown response"));
  }
  if (auto done = finished(cursor); !done) return std::unexpected(done.error());
  return response;
}

std::expected<void, IoError> write_response(ByteWriter& writer, const Response& response) {
  if (const auto* pixels = std::get_if<response::Pixels>(&response)) {
    return write_pixels(writer, pixels->width, pixels->height, pixels->data.view());
  }
  std::vector<std::uint8_t> payload;
  std::optional<IoError> error;
  std::visit(Overloaded{
                 [&](const response::Opened& r) {
                   payload.push_back(kOpened);
                   put(payload, r.page_count);
                 },
                 [&](const response::Page& r) {
                   payload.push_back(kPageInfo);
                   put(payload, r.info.width);
                   put(payload, r.info.height);
                   put(payload, r.info.rotation);
                   put(payload, r.info.user_unit);
                 },
                 [](const response::Pixels&) {},  // written above
                 [&](const response::Failure& r) {
                   payload.push_back(kFailure);
                   payload.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(r.code) + 1));
                 },
                 [&](const response::Labels& r) {
                   if (r.labels.size() > std::numeric_limits<std::uint32_t>::max()) {
                     error = invalid("too many labels");
                     return;
                   }
                   payload.push_back(kLabelList);
                   put(payload, static_cast<std::uint32_t>(r.labels.size()));
                   for (const std::string& label : r.labels) {
                     std::string_view cut = bounded_label(label);
                     put(payload, static_cast<std::uint16_t>(cut.size()));
                     payload.insert(payload.end(), cut.begin(), cut.end());
                   }
                 },
                 [&](const response::Info& r) {
                   payload.push_back(kDocumentInfo);
                   payload.push_back(r.info.repaired ? kRepairedFlag : 0);
                   for (const std::string* text : {&r.info.title, &r.info.author}) {
                     std::string_view cut = bounded_label(*text);
                     put(payload, static_cast<std::uint16_t>(cut.size()));
                     payload.insert(payload.end(), cut.begin(), cut.end());
                   }
                 },
                 [&](const response::Links& r) {
                   std::size_t count = std::min<std::size_t>(r.links.size(), kLinkCountLimit);
                   payload.push_back(kLinkList);
                   put(payload, static_cast<std::uint32_t>(count));
                   for (std::size_t i = 0; i < count; ++i) {
                     const PageLink& link = r.links[i];
                     for (float v : {link.x0, link.y0, link.x1, link.y1}) put(payload, v);
                     payload.push_back(link.target ? 1 : 0);
                     put(payload, link.target.value_or(0));
                   }
                 },
             },
             response);
  if (error) return std::unexpected(*error);
  return write_frame(writer, payload);
}

void pixels_head(std::span<std::uint8_t, kPixelsHeadBytes> out, std::uint32_t width, std::uint32_t height,
                 std::size_t pixel_bytes) {
  const auto length = static_cast<std::uint32_t>(9 + pixel_bytes);
  std::memcpy(out.data(), &length, 4);
  out[4] = kPixels;
  std::memcpy(out.data() + 5, &width, 4);
  std::memcpy(out.data() + 9, &height, 4);
}

std::expected<void, IoError> write_pixels(ByteWriter& writer, std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> pixels) {
  // The header and the pixels go out as they are, in one call where the stream
  // allows, without first copying a tile of up to 4 MiB into one payload buffer.
  if (pixels.size() > std::numeric_limits<std::uint32_t>::max() - 9) return std::unexpected(invalid("frame too large"));
  std::array<std::uint8_t, kPixelsHeadBytes> head;
  pixels_head(head, width, height, pixels.size());
  if (auto r = writer.write_all_of(head, pixels); !r) return r;
  return writer.flush();
}

}  // namespace vornet_pdf::protocol
