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
  // What could not be read ("the document", "page 3", ...), for the text;
  // empty means the document.
  std::string subject;

  static Error answered(protocol::Failure f, std::string subject = {}) {
    return Error{ErrorKind::Failure, f, {}, std::move(subject)};
  }
  static Error refused(protocol::Failure f, std::string subject = {}) {
    return Error{ErrorKind::Refused, f, {}, std::move(subject)};
  }
  static Error deadline() { return Error{ErrorKind::Deadline, protocol::Failure::Internal, {}, {}}; }
  static Error io_error(IoError e) { return Error{ErrorKind::Io, protocol::Failure::Internal, std::move(e), {}}; }
  static Error cancelled() { return Error{ErrorKind::Cancelled, protocol::Failure::Internal, {}, {}}; }
  // "unexpected {} reply from the PDF helper" with the reply kind's name.
  static Error unexpected_reply(std::string_view kind);

  // The text people see: for a failure, what could not be read and why
  // ("the PDF engine cannot read page 3: it is damaged or not valid PDF");
  // otherwise "PDF helper missed its deadline", "PDF helper failed: ..." or
  // "cancelled".
  [[nodiscard]] std::string text() const;
  // Equal by outcome; the subject only words the text.
  friend bool operator==(const Error& a, const Error& b) {
    return a.kind == b.kind && a.failure == b.failure && a.io == b.io;
  }
};

// What a request reads, in the words of a failure text: "the document",
// "page 3", "the page labels", "the links of page 3", "a part of page 3".
std::string subject_of(const protocol::Request& request);

}  // namespace vornet_pdf::reader
