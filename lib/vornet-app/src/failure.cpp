/*
 * Builds failures that pair a fixed code with an optional subject, cause and detail, and turns
 * them into one line of text. The factories choose the code, and the with_ methods add to a
 * temporary and hand it on, so calls can be chained. Slot holds the first failure it is given
 * until take collects it and empties the slot.
 */
#include "vornet-app/failure.hpp"

#include <array>
#include <cstdlib>
#include <utility>

namespace vornet::app {

namespace {
// Indexed by the numeric value of FailureCode, so the order must follow that enum; a value past
// the end makes at() throw.
constexpr std::array<std::string_view, 27> kCodes = {
    "source.unavailable",
    "source.changed",
    "content.unsupported",
    "content.damaged",
    "content.password_required",
    "content.reader_unavailable",
    "limit.too_large",
    "limit.resource",
    "cancelled",
    "viewer.failed",
    "show_in_3d.unavailable",
    "export.nothing",
    "export.no_paper_size",
    "export.destination.extension",
    "export.destination.unavailable",
    "export.not_saved",
    "picker.missing",
    "picker.failed",
    "sun.data_missing",
    "sun.date_unusable",
    "still.unavailable",
    "flight.unavailable",
    "state.unreadable",
    "state.newer",
    "state.write",
    "cache.unavailable",
    "internal",
};
constexpr std::size_t kCauseLimit = 2048;
}  // namespace

std::string_view code_text(FailureCode code) { return kCodes.at(static_cast<std::size_t>(code)); }

std::optional<std::string> bounded_cause(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.size() <= kCauseLimit) return std::string(text);
  // The loop looks at the first byte to be dropped. If a two-byte character fills bytes 2047 and
  // 2048, the cut moves back to 2047 and the whole character goes. The ending adds three bytes on
  // top of the limit.
  std::size_t cut = kCauseLimit;
  // Step back over continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\xE2\x80\xA6";
  return out;
}

Failure Failure::destination_extension(std::string extension) {
  Failure f(FailureCode::ExportDestinationExtension);
  f.detail_ = std::move(extension);
  return f;
}

Failure Failure::picker_missing(std::string program) {
  Failure f(FailureCode::PickerMissing);
  f.detail_ = std::move(program);
  return f;
}

Failure Failure::io(const std::error_code& error) { return io(error.message()); }

Failure Failure::io(std::string_view error_text) {
  return Failure(FailureCode::SourceUnavailable).with_cause(error_text);
}

Failure Failure::from(const content::Error& error) {
  using K = content::ErrorKind;
  // Stays in force for a kind value outside the cases below.
  FailureCode code = FailureCode::Internal;
  switch (error.kind) {
    case K::Cancelled: code = FailureCode::Cancelled; break;
    case K::Io: code = FailureCode::SourceUnavailable; break;
    case K::SourceChanged: code = FailureCode::SourceChanged; break;
    case K::Missing:
    case K::Ambiguous:
    case K::Malformed: code = FailureCode::ContentDamaged; break;
    case K::Unsupported: code = FailureCode::ContentUnsupported; break;
    case K::WorkLimit: code = FailureCode::LimitTooLarge; break;
    case K::ResourceLimit: code = FailureCode::LimitResource; break;
    case K::PasswordRequired: code = FailureCode::ContentPasswordRequired; break;
    case K::EngineUnavailable: code = FailureCode::ContentReaderUnavailable; break;
    case K::Internal: code = FailureCode::Internal; break;
  }
  return Failure(code).with_cause(error.display());
}

Failure Failure::internal(std::string_view conversion_error) {
  return Failure(FailureCode::Internal).with_cause(conversion_error);
}

// A second call replaces the first cause, and an empty text clears it.
Failure Failure::with_cause(std::string_view cause) && {
  cause_ = bounded_cause(cause);
  return std::move(*this);
}

Failure Failure::with_cause(const std::error_code& error) && {
  return std::move(*this).with_cause(std::string_view(error.message()));
}

// The inner failure is flattened to its text, so its code, subject and cause survive only as part
// of this cause, cut to the usual limit.
Failure Failure::with_cause(const Failure& inner) && {
  return std::move(*this).with_cause(std::string_view(inner.text()));
}

Failure Failure::with_subject(std::string_view subject) && {
  subject_ = std::string(subject);
  return std::move(*this);
}

// Gives, for example, "export.not_saved: plan.pdf: disk full". An absent part leaves out its
// separator too, and the detail is not included.
std::string Failure::text() const {
  std::string out(code());
  if (subject_) {
    out += ": ";
    out += *subject_;
  }
  if (cause_) {
    out += ": ";
    out += *cause_;
  }
  return out;
}

std::string Slot::keep(Failure failure) {
  if (busy_) std::abort();
  // Taken before the move below, and returned even when an earlier failure already fills the slot
  // and this one is dropped.
  std::string text = failure.text();
  if (!kept_) kept_ = std::move(failure);
  return text;
}

Failure Slot::take(std::string_view fallback) {
  if (busy_) std::abort();
  // Marks the slot as being emptied; keep or take entered meanwhile aborts the process.
  busy_ = true;
  std::optional<Failure> kept = std::exchange(kept_, std::nullopt);
  busy_ = false;
  if (kept) return std::move(*kept);
  return Failure(FailureCode::ExportNotSaved).with_cause(fallback);
}

}  // namespace vornet::app
