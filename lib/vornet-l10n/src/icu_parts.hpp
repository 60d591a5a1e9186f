#pragma once
// Helpers between ICU's UTF-16 output and our UTF-8 texts and labelled parts.
#include <string>

#include <unicode/fpositer.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include "vornet-l10n/regional.hpp"

namespace vornet::localization::icu_text {

std::string utf8(const icu::UnicodeString& text);

// The parts of a formatted number: ("decimal", "minusSign" | "decimal" |
// "group" | "integer" | "fraction").
parts::Parts number_parts(const icu::number::FormattedNumber& formatted, UErrorCode& status);

// The parts of a formatted date: ("datetime", "year" | "month" | "day" | ...).
parts::Parts date_parts(const icu::UnicodeString& text, icu::FieldPositionIterator& fields);

}  // namespace vornet::localization::icu_text
