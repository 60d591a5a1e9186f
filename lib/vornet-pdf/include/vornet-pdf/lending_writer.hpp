#pragma once
// A pipe's writing end that lends large runs of bytes instead of copying
// them. Runs of 64 KiB or more given to write_all_lent are handed to the pipe
// with vmsplice: the pipe refers to the writer's own pages and the reader
// copies straight out of them, which saves copying every byte into the pipe
// first (the helper's tiles, the viewer's documents). The bytes on the wire
// are the same as with write. Everything else is copied as by FdWriter.
//
// The pipe holds a reference to each lent page until the reader has taken
// it, so a lent mapping may be unmapped at once; heap memory that could be
// handed out and written again must instead stay unchanged while
// lends_unread_bytes() says so.
#include "vornet-pdf/io.hpp"

namespace vornet_pdf {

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

}  // namespace vornet_pdf
