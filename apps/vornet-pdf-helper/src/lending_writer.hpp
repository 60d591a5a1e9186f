#pragma once
// The helper's reply stream. Tiles of 64 KiB or more are handed to the reply
// pipe with vmsplice: the pipe refers to the helper's own pages and the viewer
// copies straight out of them, which saves copying every tile into the pipe
// first. The bytes on the wire are the same as with write. Everything else is
// copied as by FdWriter.
#include "vornet-pdf/io.hpp"

namespace kestrin_pdf {

class LendingWriter final : public vornet_pdf::ByteWriter {
 public:
  explicit LendingWriter(vornet_pdf::UniqueFd fd) : fd_(fd.get()), copying_(std::move(fd)) {}
  std::expected<std::size_t, vornet_pdf::IoError> write(std::span<const std::uint8_t> bytes) override {
    return copying_.write(bytes);
  }
  std::expected<void, vornet_pdf::IoError> flush() override { return {}; }
  std::expected<void, vornet_pdf::IoError> write_all_of(std::span<const std::uint8_t> head,
                                                        std::span<const std::uint8_t> body) override {
    return copying_.write_all_of(head, body);
  }
  std::expected<void, vornet_pdf::IoError> write_all_lent(std::span<const std::uint8_t> bytes) override;
  // True while the pipe still holds bytes since the last lent ones.
  bool lends_unread_bytes() override;

 private:
  std::expected<void, vornet_pdf::IoError> wait_for_room();
  int fd_;  // owned by copying_
  vornet_pdf::FdWriter copying_;
  bool lending_ = true;  // off for good once the stream turns out not to be a pipe
  bool lent_ = false;
};

}  // namespace kestrin_pdf
