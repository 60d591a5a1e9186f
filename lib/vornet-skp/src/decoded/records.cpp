#include "vornet-skp/decoded/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "vornet-skp/decoded/model.hpp"

namespace vornet_skp::decoded::records {

namespace {

void flatten_text(const ParsedAttribute& attribute, std::vector<std::string>& out) {
  if (const auto* array = std::get_if<ParsedAttribute::Array>(&attribute.value)) {
    for (const auto& element : array->value) flatten_text(element, out);
  } else {
    out.push_back(attribute.text());
  }
}

std::string triple_text(const Vector& v) {
  return format_double(v[0]) + "," + format_double(v[1]) + "," + format_double(v[2]);
}

}  // namespace

std::string ParsedAttribute::text() const {
  struct Visitor {
    std::string operator()(const Empty&) const { return {}; }
    std::string operator()(const Text& t) const { return t.value; }
    std::string operator()(const Integer& i) const { return std::to_string(i.value); }
    std::string operator()(const SecondInteger& i) const { return std::to_string(i.value); }
    std::string operator()(const Real& r) const { return format_double(r.value); }
    std::string operator()(const SecondReal& r) const { return format_double(r.value); }
    std::string operator()(const Boolean& b) const { return b.value ? "1" : "0"; }
    std::string operator()(const Triple& t) const { return triple_text(t.value); }
    std::string operator()(const SecondTriple& t) const { return triple_text(t.value); }
    std::string operator()(const Array& a) const {
      std::vector<std::string> parts;
      for (const auto& element : a.value) flatten_text(element, parts);
      std::string out;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out.push_back(',');
        out += parts[i];
      }
      return out;
    }
  };
  return std::visit(Visitor{}, value);
}

std::string format_double(double x) {
  const bool negative = std::signbit(x);
  if (std::isnan(x)) return negative ? "-nan" : "nan";
  if (std::isinf(x)) return negative ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific);
  std::string_view sci(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  const long exponent = std::strtol(std::string(sci.substr(e_at + 1)).c_str(), nullptr, 10);
  const long n = static_cast<long>(digits.size());

  std::string exp_form(1, digits[0]);
  if (n > 1) {
    exp_form.push_back('.');
    exp_form.append(digits, 1);
  }
  exp_form += exponent < 0 ? "e-" : "e+";
  const long magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) exp_form.push_back('0');
  exp_form += std::to_string(magnitude);

  std::string plain;
  if (exponent < 0) {
    plain = "0.";
    plain.append(static_cast<std::size_t>(-exponent - 1), '0');
    plain.append(digits);
  } else if (exponent + 1 < n) {
    plain.assign(digits, 0, static_cast<std::size_t>(exponent + 1));
    plain.push_back('.');
    plain.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {
    plain = digits;
    plain.append(static_cast<std::size_t>(exponent + 1 - n), '0');
  }
  std::string out = exp_form.size() < plain.size() ? exp_form : plain;
  if (negative) out.insert(out.begin(), '-');
  return out;
}

TextDictionary stringify_attr_dict(const AttributeDictionary* dictionary) {
  TextDictionary out;
  if (dictionary == nullptr) return out;
  for (const auto& [key, value] : *dictionary) out.emplace(key, value.text());
  return out;
}

TextDictionaries stringify_attr_dictionaries(const AttributeDictionaries& dictionaries) {
  TextDictionaries out;
  for (const auto& [name, entries] : dictionaries) out.emplace(name, stringify_attr_dict(&entries));
  return out;
}

std::optional<Vector> constrained_offset_vector(std::int32_t mode, const Vector& a, const Vector& b, double d) {
  if (mode == 1) {
    return Vector{(a[1] * b[2] - a[2] * b[1]) * d, (a[2] * b[0] - a[0] * b[2]) * d, (a[0] * b[1] - a[1] * b[0]) * d};
  }
  if (mode == 2) return Vector{-b[0] * d, -b[1] * d, -b[2] * d};
  return std::nullopt;
}

}  // namespace vornet_skp::decoded::records
