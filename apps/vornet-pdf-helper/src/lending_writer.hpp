#pragma once
// The helper's reply stream. Tiles of a megabyte or more are handed to the
// reply pipe with vmsplice: the pipe refers to the helper's own pages and the
// viewer copies straight out of them, which saves copying every tile into the
// pipe first. The bytes on the wire are the same as with write.
#include "vornet-pdf/io.hpp"

namespace kestrin_pdf {

class LendingWriter final : public vornet_pdf::ByteWriter {
 public:
  explicit LendingWriter(vornet_pdf::UniqueFd fd) : fd_(std::move(fd)) {}
  std::expected<std::size_t, vornet_pdf::IoError> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, vornet_pdf::IoError> flush() override { return {}; }
  // True while the pipe still holds bytes since the last lent ones.
  bool lends_unread_bytes() override;

 private:
  vornet_pdf::UniqueFd fd_;
  bool lending_ = true;  // off for good once the stream turns out not to be a pipe
  bool lent_ = false;
};

}  // namespace kestrin_pdf
