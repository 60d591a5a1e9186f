// Regional numbers: symbols and digits read back from ICU's output, writing
// exact decimals in the region's form and reading typed numbers.
#include <charconv>
#include <cmath>

#include <unicode/uchar.h>

#include "icu_parts.hpp"
#include "text_util.hpp"
#include "vornet-l10n/regional.hpp"

namespace vornet::localization {

// Returns the text of the first range whose category and value both match, and later matches are
// ignored. For "-1.5" in a region that writes a point, the decimal part covers bytes 2 to 3 and
// yields ".".
std::optional<std::string> parts::Parts::value(Part part) const {
  for (const auto& range : parts) {
    if (range.part.category == part.category && range.part.value == part.value) {
      // Offsets count bytes of UTF-8, so a range that cuts a character would give ill-formed text.
      // is_boundary() is also false past the end, which keeps substr() from throwing. The search
      // stops here and does not try a later range.
      if (!text_util::is_boundary(text, range.start) || !text_util::is_boundary(text, range.end)) {
        return std::nullopt;
      }
      return text.substr(range.start, range.end - range.start);
    }
  }
  return std::nullopt;
}

namespace numbers {

// Counted in bytes, not characters: digits that take three bytes each reach the limit after 42 of
// them. Both decimal() and parse() apply it before any other work, which also keeps the later
// casts to int in range.
constexpr std::size_t kTextLimit = 128;
// A number with nine or more fraction digits makes decimal() build a formatter for that one call.
constexpr int kCachedFractions = 9;

// Filled once by Numbers::create(). `grouped` is also the base from which decimal() derives its
// special formatters, while `plain` serves only to read symbols and digits.
struct Formatters {
  icu::number::LocalizedNumberFormatter grouped;
  icu::number::LocalizedNumberFormatter plain;
  // The grouped formatter with exactly n fraction digits, n = 0..8.
  std::vector<icu::number::LocalizedNumberFormatter> grouped_fraction;
};

namespace {

std::string error_text(UErrorCode status) { return std::string("Data provider error: ") + u_errorName(status); }

// Both views point into the text given to read_decimal(), so that text must outlive this value.
struct Decimal {
  bool negative = false;
  std::string_view integer;
  std::string_view fraction;
};

// Accepts an optional sign, ASCII digits and at most one point, with no spaces and no exponent.
// "-12.50" gives negative, "12" and "50", keeping the trailing zero. "5." and ".5" pass with one
// side empty.
std::optional<Decimal> read_decimal(std::string_view text) {
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    d.negative = text[i] == '-';
    ++i;
  }
  const std::size_t int_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  d.integer = text.substr(int_start, i - int_start);
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    d.fraction = text.substr(frac_start, i - frac_start);
  }
  // Stopping before the end means a stray character, as in "1e3" or "1.2.3". The second test
  // rejects an empty text, a lone sign and a lone point.
  if (i != text.size() || (d.integer.empty() && d.fraction.empty())) return std::nullopt;
  return d;
}

}  // namespace

// Learns the region's symbols by formatting sample numbers and reading the parts back, so parse()
// accepts what the formatters write. ICU calls return early once `status` holds a failure, so one
// check can cover several calls in a row.
std::expected<Numbers, std::string> Numbers::create(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc = icu::Locale::forLanguageTag(locale, status);
  if (U_FAILURE(status)) return std::unexpected(error_text(status));
  auto formatters = std::make_shared<Formatters>(Formatters{
      icu::number::NumberFormatter::withLocale(loc),
      icu::number::NumberFormatter::withLocale(loc).grouping(UNUM_GROUPING_OFF),
      {}});
  // Minimum and maximum are equal, so entry n writes exactly n fraction digits and decimal() can
  // index the vector by the length of its fraction.
  for (int n = 0; n < kCachedFractions; ++n) {
    formatters->grouped_fraction.push_back(
        formatters->grouped.precision(icu::number::Precision::minMaxFraction(n, n)));
  }

  Numbers numbers;
  // This sample contains both a minus sign and a decimal separator, so a single format call yields
  // the two required symbols.
  const auto probe = formatters->plain.formatDecimal("-1.5", status);
  const auto symbols = icu_text::number_parts(probe, status);
  if (U_FAILURE(status)) return std::unexpected(error_text(status));
  auto separator = symbols.value({"decimal", "decimal"});
  if (!separator) return std::unexpected(std::string("Missing decimal symbol"));
  auto minus = symbols.value({"decimal", "minusSign"});
  if (!minus) return std::unexpected(std::string("Missing minus sign"));
  numbers.decimal_separator = std::move(*separator);
  numbers.minus_sign = std::move(*minus);

  // Seven digits are enough to show a separator even in regions that leave four-digit numbers
  // ungrouped. Without a group part the field stays empty and parse() skips no separators.
  const auto million = formatters->grouped.formatDecimal("1000000", status);
  const auto grouped = icu_text::number_parts(million, status);
  if (U_FAILURE(status)) return std::unexpected(error_text(status));
  numbers.group_separator = grouped.value({"decimal", "group"});

  for (int d = 0; d < 10; ++d) {
    const std::string digit = icu_text::utf8(formatters->plain.formatInt(d, status).toString(status));
    if (U_FAILURE(status)) return std::unexpected(error_text(status));
    if (digit.empty()) return std::unexpected(std::string("Missing digit"));
    // parse() and ascii_digits() compare one character at a time, so a digit made of several
    // characters could never match.
    if (text_util::count_chars(digit) != 1) return std::unexpected(std::string("Unsupported numbering system"));
    numbers.digits[static_cast<std::size_t>(d)] = digit;
  }
  numbers.formatters_ = std::move(formatters);
  return numbers;
}

// Works on the digits as text and never goes through a double, so trailing zeros and long
// fractions survive. Ungrouped output is plain substitution: "-1234.50" becomes "-1234,50" where
// the separator is a comma. Grouped output is left to ICU, which knows the group sizes. A leading
// plus is dropped when not grouping.
std::expected<std::string, std::string> Numbers::decimal(std::string_view ascii, bool grouping) const {
  if (ascii.size() > kTextLimit) return std::unexpected(std::string("Number is too long"));
  const auto d = read_decimal(ascii);
  if (!d) return std::unexpected(std::string("Failed to parse the input string"));
  if (!grouping) {
    std::string out;
    if (d->negative) out += minus_sign;
    // ".5" has no integer digits and is written with a leading zero. In the other direction, "5."
    // has an empty fraction and gets no separator.
    if (d->integer.empty()) out += digits[0];
    for (const char c : d->integer) out += digits[static_cast<std::size_t>(c - '0')];
    if (!d->fraction.empty()) {
      out += decimal_separator;
      for (const char c : d->fraction) out += digits[static_cast<std::size_t>(c - '0')];
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const auto fraction = static_cast<int>(d->fraction.size());
  const auto integer = static_cast<int>(d->integer.size());
  // ICU drops leading zeros unless told a minimum width. "007" has three integer digits and starts
  // with zero, so it takes the custom formatter filled to three. "0.5" has a single integer digit
  // and uses the cached one.
  const bool padded = integer > 1 && d->integer.front() == '0';
  // Owns the formatter built for this call, so that the pointer below stays valid until formatting
  // is done.
  std::optional<icu::number::LocalizedNumberFormatter> custom;
  const icu::number::LocalizedNumberFormatter* formatter = nullptr;
  if (!padded && fraction < kCachedFractions) {
    formatter = &formatters_->grouped_fraction[static_cast<std::size_t>(fraction)];
  } else {
    custom = formatters_->grouped.precision(icu::number::Precision::minMaxFraction(fraction, fraction))
                 .integerWidth(icu::number::IntegerWidth::zeroFillTo(integer));
    formatter = &*custom;
  }
  // Passing the decimal string, not a double, keeps digits beyond double precision, such as all 19
  // fraction digits of "0.1234567890123456789".
  const auto formatted = formatter->formatDecimal(icu::StringPiece(ascii.data(), static_cast<int32_t>(ascii.size())),
                                                  status);
  const auto text = formatted.toTempString(status);
  if (U_FAILURE(status)) return std::unexpected(std::string("Magnitude or number of digits exceeded"));
  return icu_text::utf8(text);
}

// Rewrites the typed text as ASCII and then converts it once. With "." for groups and "," for
// decimals, "1.234,5" becomes "1234.5" and returns 1234.5. The error strings differ by cause.
std::expected<double, std::string> Numbers::parse(std::string_view text) const {
  if (text.size() > kTextLimit) return std::unexpected(std::string("Number is too long"));
  std::string_view rest = text_util::trim(text);
  // Some regions write a bidirectional mark before the minus sign; it carries
  // no value, so a number copied from the region's own output reads back.
  for (const std::string_view mark : {"\u061C", "\u200E", "\u200F"}) {
    if (rest.starts_with(mark)) {
      rest.remove_prefix(mark.size());
      break;
    }
  }
  std::string ascii;
  // The region's own minus, which may be U+2212, is tried before the ASCII hyphen, and both become
  // "-", the only sign std::from_chars reads. A plus is dropped because from_chars rejects it.
  if (!minus_sign.empty() && rest.starts_with(minus_sign)) {
    ascii = "-";
    rest.remove_prefix(minus_sign.size());
  } else if (rest.starts_with("-")) {
    ascii = "-";
    rest.remove_prefix(1);
  } else if (rest.starts_with("+")) {
    rest.remove_prefix(1);
  }
  bool seen_digit = false;
  bool seen_separator = false;
  while (!rest.empty()) {
    // Group separators are skipped only between the first digit and the decimal separator, and
    // their spacing is not checked, so "1.23.4" reads as 1234 where "." groups. Elsewhere the
    // character falls through to the tests below.
    if (group_separator && !seen_separator && seen_digit && rest.starts_with(*group_separator)) {
      rest.remove_prefix(group_separator->size());
      continue;
    }
    if (rest.starts_with(decimal_separator)) {
      if (seen_separator) return std::unexpected(std::string("Use one decimal separator and no grouping"));
      seen_separator = true;
      ascii += '.';
      rest.remove_prefix(decimal_separator.size());
      continue;
    }
    const auto length = text_util::char_length(rest);
    if (length == 0) return std::unexpected(std::string("Invalid digit"));
    const std::string_view character = rest.substr(0, length);
    bool found = false;
    // Only the region's digits match. ASCII digits are accepted just where the region itself uses
    // them.
    for (std::size_t d = 0; d < digits.size(); ++d) {
      if (digits[d] == character) {
        ascii += static_cast<char>('0' + d);
        found = true;
        break;
      }
    }
    if (!found) return std::unexpected(std::string("Use local digits, one decimal separator and no grouping"));
    seen_digit = true;
    rest.remove_prefix(length);
  }
  double value = 0;
  const char* first = ascii.data();
  const char* last = first + ascii.size();
  // The fixed format leaves no room for exponents. A lone separator has become "." by now and
  // fails here, while "5." and ".5" convert.
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  // An out-of-range result is let through so that the next check can report it with its own
  // message.
  if (ascii.empty() || ascii == "-" || end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return std::unexpected(std::string("Enter a valid number"));
  }
  if (ec == std::errc::result_out_of_range || !std::isfinite(value)) {
    return std::unexpected(std::string("Enter a finite number"));
  }
  return value;
}

// All or nothing: a sign, separator or foreign character gives nullopt. Leading zeros are kept,
// and an empty text gives an empty string, not nullopt.
std::optional<std::string> Numbers::ascii_digits(std::string_view text) const {
  std::string out;
  while (!text.empty()) {
    const auto length = text_util::char_length(text);
    if (length == 0) return std::nullopt;
    bool found = false;
    for (std::size_t d = 0; d < digits.size(); ++d) {
      if (digits[d] == text.substr(0, length)) {
        out += static_cast<char>('0' + d);
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace numbers
}  // namespace vornet::localization
