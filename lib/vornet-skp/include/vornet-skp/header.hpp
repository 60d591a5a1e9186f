#pragma once
// The two serialised strings at the start of every SketchUp file: the product
// name and the braced version, which decides the encoding that follows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vornet-skp/error.hpp"

namespace vornet_skp::header {

// A fixed message; its display form is the text itself.
struct HeaderError {
  std::string_view text;
};

// Decodes one length-prefixed UTF-16 string (marker FF FE FF, count, code units).
std::expected<std::pair<std::string, Bytes>, HeaderError> mfc_string(Bytes input);

struct Header {
  std::string version;      // without braces, e.g. 24.0.594
  std::uint32_t major = 0;  // the number before the first dot
  bool vff = false;         // the ZIP-based encoding follows
  Bytes bytes;              // the whole input that was parsed (borrowed)
  std::size_t body_offset = 0;

  static std::expected<Header, HeaderError> parse(Bytes input);

  // The content test that routes decoding: "VFF" right after the header. Some
  // files saved by later versions keep the legacy stream behind a newer header.
  [[nodiscard]] bool vff_marker() const {
    return body_offset <= bytes.size() && bytes.size() - body_offset >= 3 && bytes[body_offset] == 'V' &&
           bytes[body_offset + 1] == 'F' && bytes[body_offset + 2] == 'F';
  }
};

// The error a header failure becomes for callers: kind NotSketchUp.
SkpError not_sketchup(const HeaderError& error);

}  // namespace vornet_skp::header

namespace vornet_skp::source {
class ReadAt;
}

namespace vornet_skp::signature {

struct Signature {
  std::string version;
  std::uint32_t major = 0;
  bool vff = false;
};

// Recognises a SketchUp file from at most its first 256 bytes.
SkpResult<Signature> detect(const source::ReadAt& source);

// Whether bytes that fail `detect` still begin as every SketchUp file does: the
// product string with its marker, with at most two bits changed, or cut short
// inside it (three bytes at least). Such a file is a damaged SketchUp file,
// not a file of another kind.
bool resembles(Bytes prefix);

// What `detect` found wrong with such a file, in words for the user.
SkpError damaged(const SkpError& not_sketchup);

}  // namespace vornet_skp::signature
