/*
 * Turns ICU's formatted numbers and dates into UTF-8 text with labelled byte ranges. ICU reports
 * fields as UTF-16 offsets, so both part functions convert the text, build one offset table for it
 * and translate each field's start and end through that table. Fields without a label are left out
 * of the parts, but their characters remain in the text.
 */
#include "icu_parts.hpp"

#include <unicode/udat.h>
#include <unicode/unum.h>

namespace vornet::localization::icu_text {
namespace {

// Byte offsets of the UTF-8 form for every UTF-16 offset of `text`.
std::vector<std::size_t> byte_offsets(const icu::UnicodeString& text) {
  // One slot more than there are units, because a field may end at the end of the text. "€5" gives
  // 0, 3, 4.
  std::vector<std::size_t> offsets(static_cast<std::size_t>(text.length()) + 1, 0);
  std::size_t bytes = 0;
  for (int32_t i = 0; i < text.length();) {
    offsets[static_cast<std::size_t>(i)] = bytes;
    const UChar32 c = text.char32At(i);
    const int32_t units = U16_LENGTH(c);
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // An emoji outside the basic plane takes two units and four bytes, so alone it gives 0, 4, 4.
    if (units == 2) offsets[static_cast<std::size_t>(i) + 1] = bytes;  // inside a pair: not a boundary
    i += units;
  }
  offsets.back() = bytes;
  return offsets;
}

// An empty result means the field has no label, and number_parts() skips it.
std::string_view number_field(int32_t field) {
  switch (field) {
    case UNUM_SIGN_FIELD: return "minusSign";
    case UNUM_DECIMAL_SEPARATOR_FIELD: return "decimal";
    case UNUM_GROUPING_SEPARATOR_FIELD: return "group";
    case UNUM_INTEGER_FIELD: return "integer";
    case UNUM_FRACTION_FIELD: return "fraction";
    default: return {};
  }
}

// Several ICU fields share a label, such as the four hour fields for the 12- and 24-hour clocks.
std::string_view date_field(int32_t field) {
  switch (field) {
    case UDAT_YEAR_FIELD:
    case UDAT_EXTENDED_YEAR_FIELD: return "year";
    case UDAT_MONTH_FIELD:
    case UDAT_STANDALONE_MONTH_FIELD: return "month";
    case UDAT_DATE_FIELD: return "day";
    case UDAT_DAY_OF_WEEK_FIELD:
    case UDAT_STANDALONE_DAY_FIELD: return "weekday";
    case UDAT_ERA_FIELD: return "era";
    case UDAT_HOUR_OF_DAY0_FIELD:
    case UDAT_HOUR_OF_DAY1_FIELD:
    case UDAT_HOUR0_FIELD:
    case UDAT_HOUR1_FIELD: return "hour";
    case UDAT_MINUTE_FIELD: return "minute";
    case UDAT_AM_PM_FIELD: return "dayPeriod";
    default: return {};
  }
}

}  // namespace

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// If the conversion to text fails, the result is empty. A failure during the iteration keeps the
// parts found so far, so the caller has to check status.
parts::Parts number_parts(const icu::number::FormattedNumber& formatted, UErrorCode& status) {
  parts::Parts out;
  const icu::UnicodeString text = formatted.toTempString(status);
  if (U_FAILURE(status)) return out;
  out.text = utf8(text);
  const auto offsets = byte_offsets(text);
  icu::ConstrainedFieldPosition position;
  position.constrainCategory(UFIELD_CATEGORY_NUMBER);
  while (formatted.nextPosition(position, status) && U_SUCCESS(status)) {
    const auto value = number_field(position.getField());
    if (value.empty()) continue;
    out.parts.push_back({{"decimal", value},
                         offsets[static_cast<std::size_t>(position.getStart())],
                         offsets[static_cast<std::size_t>(position.getLimit())]});
  }
  return out;
}

// The fields must come from formatting this same text, since their offsets index its table. The
// iterator is used up by the call.
parts::Parts date_parts(const icu::UnicodeString& text, icu::FieldPositionIterator& fields) {
  parts::Parts out;
  out.text = utf8(text);
  const auto offsets = byte_offsets(text);
  icu::FieldPosition position;
  while (fields.next(position)) {
    const auto value = date_field(position.getField());
    if (value.empty()) continue;
    out.parts.push_back({{"datetime", value},
                         offsets[static_cast<std::size_t>(position.getBeginIndex())],
                         offsets[static_cast<std::size_t>(position.getEndIndex())]});
  }
  return out;
}

}  // namespace vornet::localization::icu_text
