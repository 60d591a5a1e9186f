#pragma once
// What a call on a PDF document can end with, as the viewer sees it.
#include <string>
#include <string_view>
#include <variant>

#include "vornet-pdf/io.hpp"
#include "vornet-pdf/protocol.hpp"

namespace vornet_pdf::reader {

enum class ErrorKind {
  Failure,    // the helper answered with this failure
  Refused,    // the reader refused the request before sending it
  Deadline,   // no reply within the deadline
  Io,         // an I/O or protocol error
  Cancelled,  // the caller gave up while waiting for a helper
};

struct Error {
  ErrorKind kind = ErrorKind::Io;
  protocol::Failure failure = protocol::Failure::Internal;  // Failure and Refused
  IoError io;                                                // Io

  static Error answered(protocol::Failure f) { return Error{ErrorKind::Failure, f, {}}; }
  static Error refused(protocol::Failure f) { return Error{ErrorKind::Refused, f, {}}; }
  static Error deadline() { return Error{ErrorKind::Deadline, protocol::Failure::Internal, {}}; }
  static Error io_error(IoError e) { return Error{ErrorKind::Io, protocol::Failure::Internal, std::move(e)}; }
  static Error cancelled() { return Error{ErrorKind::Cancelled, protocol::Failure::Internal, {}}; }
  // "unexpected {} reply from the PDF helper" with the reply kind's name.
  static Error unexpected_reply(std::string_view kind);

  // The text people see: the failure's name, "PDF helper missed its deadline",
  // "PDF helper failed: ..." or "cancelled".
  [[nodiscard]] std::string text() const;
  bool operator==(const Error&) const = default;
};

}  // namespace vornet_pdf::reader
