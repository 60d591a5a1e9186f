#pragma once
// The application-level failure: a code from a fixed list, an optional subject
// (what the failure concerns) and an optional cause (the lower layer's text).
// Everything from the state stores and exports up to the interface ends in one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vornet-content/error.hpp"

namespace vornet::app {

// The order is the numbering the localisation lookup uses.
enum class FailureCode : std::uint8_t {
  SourceUnavailable,
  SourceChanged,
  ContentUnsupported,
  ContentDamaged,
  ContentPasswordRequired,
  ContentReaderUnavailable,
  LimitTooLarge,
  LimitResource,
  Cancelled,
  ViewerFailed,
  ShowIn3dUnavailable,
  ExportNothing,
  ExportNoPaperSize,
  ExportDestinationExtension,
  ExportDestinationUnavailable,
  ExportNotSaved,
  PickerMissing,
  PickerFailed,
  SunDataMissing,
  SunDateUnusable,
  StillUnavailable,
  FlightUnavailable,
  StateUnreadable,
  StateNewer,
  StateWrite,
  CacheUnavailable,
  Internal,
};

// The dotted text of a code ("source.unavailable" ... "internal").
std::string_view code_text(FailureCode code);

// A cause text bounded to 2048 bytes: longer texts are cut at a UTF-8 character
// boundary and followed by an ellipsis. Empty gives nothing.
std::optional<std::string> bounded_cause(std::string_view text);

class Failure {
 public:
  explicit Failure(FailureCode code) : code_(code) {}
  // The two codes that carry a fixed short text: the required extension of an
  // export destination and the program a file chooser needs.
  static Failure destination_extension(std::string extension);
  static Failure picker_missing(std::string program);
  // An operating-system error as "source.unavailable" with its text as cause.
  static Failure io(const std::error_code& error);
  static Failure io(std::string_view error_text);
  // A content-layer error: the code follows its kind, its display text is the cause.
  static Failure from(const content::Error& error);
  // An impossible conversion.
  static Failure internal(std::string_view conversion_error);

  [[nodiscard]] FailureCode kind() const noexcept { return code_; }
  [[nodiscard]] std::string_view code() const noexcept { return code_text(code_); }
  [[nodiscard]] const std::optional<std::string>& subject() const noexcept { return subject_; }
  [[nodiscard]] const std::optional<std::string>& cause() const noexcept { return cause_; }
  // The carried text of "export.destination.extension" and "picker.missing".
  [[nodiscard]] const std::optional<std::string>& detail() const noexcept { return detail_; }

  Failure with_cause(std::string_view cause) &&;
  Failure with_cause(const std::error_code& error) &&;
  Failure with_cause(const Failure& inner) &&;
  Failure with_subject(std::string_view subject) &&;
  Failure with_cause(std::string_view cause) const& { return Failure(*this).with_cause(cause); }
  Failure with_subject(std::string_view subject) const& { return Failure(*this).with_subject(subject); }

  // The code, then ": " and the subject, then ": " and the cause, where present.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const Failure&, const Failure&) = default;

 private:
  FailureCode code_;
  std::optional<std::string> detail_;
  std::optional<std::string> subject_;
  std::optional<std::string> cause_;
};

// Carries the first real failure raised inside a text-error writer's callbacks
// back to the caller. Confined to the one thread that writes; using it while a
// take is in progress is a programming error and stops the program.
class Slot {
 public:
  // Returns the failure's display text; keeps the failure only if none is kept yet.
  std::string keep(Failure failure);
  // Empties the slot: the kept failure, else "export.not_saved" with the
  // writer's text as its cause.
  Failure take(std::string_view fallback);

 private:
  std::optional<Failure> kept_;
  bool busy_ = false;
};

}  // namespace vornet::app
