#pragma once
#include <expected>
#include <memory>
#include <string>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include "vornet-l10n/regional.hpp"

namespace vornet::localization::internal {

// The locale for ICU with the Gregorian calendar forced.
icu::Locale gregorian(const std::string& locale);
std::string loading_error(UErrorCode status);
// A formatter for a skeleton, in UTC.
std::unique_ptr<icu::DateFormat> skeleton_formatter(const icu::Locale& loc, const char16_t* skeleton,
                                                    UErrorCode& status);
double udate(const CalendarDate& date, int hour, int minute);

std::expected<times::Times, std::string> build_times(const icu::Locale& loc);

}  // namespace vornet::localization::internal
