/*
 * Words the errors of talking to the PDF helper for people to read. `subject_of` names what a
 * request asked for, and `Error::text` sets that subject into the sentence for the engine's
 * failure code; the remaining kinds of error are worded without it.
 */
#include "vornet-pdf/error.hpp"

#include <string>
#include <variant>

namespace vornet_pdf::reader {

Error Error::unexpected_reply(std::string_view kind) {
  return io_error(invalid_data("unexpected " + std::string(kind) + " reply from the PDF helper"));
}

std::string subject_of(const protocol::Request& request) {
  using namespace protocol::request;
  // Indices count from zero, so index 0 reads "page 1"; widening before the addition keeps the
  // highest index from wrapping round to "page 0".
  auto page = [](std::uint32_t index) { return "page " + std::to_string(std::uint64_t{index} + 1); };
  if (const auto* r = std::get_if<Page>(&request)) return page(r->page);
  if (std::holds_alternative<Labels>(request)) return "the page labels";
  if (std::holds_alternative<Info>(request)) return "the document's description";
  if (const auto* r = std::get_if<Links>(&request)) return "the links of " + page(r->page);
  if (const auto* r = std::get_if<Render>(&request)) return "a part of " + page(r->page);
  // Requests not named above concern the file as a whole.
  return "the document";
}

namespace {

// Why the engine could not give what was asked, in a sentence.
std::string failure_text(protocol::Failure failure, const std::string& subject) {
  const std::string what = subject.empty() ? "the document" : subject;
  switch (failure) {
    case protocol::Failure::PasswordRequired: return "the PDF needs a password to open " + what;
    case protocol::Failure::Malformed: return "the PDF engine cannot read " + what + ": it is damaged or not valid PDF";
    case protocol::Failure::Unsupported: return what + " uses a feature the PDF engine does not support";
    case protocol::Failure::ResourceLimit: return "reading " + what + " needs more than the PDF engine's limits allow";
    case protocol::Failure::InvalidRequest: return "the PDF has no " + (subject.empty() ? "such part" : subject);
    case protocol::Failure::Internal: return "the PDF engine failed on " + what;
  }
  // Reached only by a value outside the enumerators, which still gets a sentence.
  return "the PDF engine failed on " + what;
}

}  // namespace

std::string Error::text() const {
  switch (kind) {
    case ErrorKind::Failure:
    case ErrorKind::Refused: return failure_text(failure, subject);
    case ErrorKind::Deadline: return "PDF helper missed its deadline";
    case ErrorKind::Io: return "PDF helper failed: " + io.message;
    case ErrorKind::Cancelled: return "cancelled";
  }
  return "cancelled";
}

}  // namespace vornet_pdf::reader
