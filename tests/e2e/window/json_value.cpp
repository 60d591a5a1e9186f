/*
 * Keeps a JSON value as a kind tag beside one field for each sort of content, and reads the field
 * the tag selects. Writes through the non-const index operators and `push_back` first turn null
 * into the container they need; the const operators leave the value as it is. The typed reads of
 * `get` and `value` in the header end in the `as_` methods here, which check or convert by kind. A
 * read with no answer prints a message and aborts, so callers get no error to handle, while `find`
 * and `contains` answer nullptr or false instead.
 */
#include "json_value.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace drive_json {
namespace {

// The words carry their article because `fault` puts them at the end of its sentence, as in
// "cannot take a number from a string".
const char* kind_name(Json::Kind kind) {
  switch (kind) {
    case Json::Kind::null: return "null";
    case Json::Kind::boolean: return "a boolean";
    case Json::Kind::integer:
    case Json::Kind::unsigned_integer:
    case Json::Kind::floating: return "a number";
    case Json::Kind::string: return "a string";
    case Json::Kind::array: return "an array";
    case Json::Kind::object: return "an object";
  }
  return "a value";
}

// Being `[[noreturn]]` lets the number reads below end their switch in a call to it without
// returning a value.
[[noreturn]] void fault(const char* asked, Json::Kind kind) {
  std::fprintf(stderr, "drive JSON: cannot %s %s\n", asked, kind_name(kind));
  std::abort();
}

}  // namespace

Json::Json(const Json& other) = default;
// The move leaves the source's `kind_` as it was while its string and containers are handed over,
// so assign to a moved-from value before reading it.
Json::Json(Json&& other) noexcept = default;
Json& Json::operator=(const Json& other) = default;
Json& Json::operator=(Json&& other) noexcept = default;
Json::~Json() = default;

// One element that is not a pair makes the whole list an array: {{"a", 1}, {2, 3}} becomes
// [["a",1],[2,3]]. An empty list has no such element and becomes an object.
Json::Json(std::initializer_list<Json> list) {
  bool pairs = true;
  for (const auto& e : list) pairs = pairs && e.is_array() && e.size() == 2 && e.array_[0].is_string();
  if (pairs) {
    kind_ = Kind::object;
    // As the library does, the first of two members of one name stands.
    for (const auto& e : list) object_.emplace(e.array_[0].string_, e.array_[1]);
    return;
  }
  kind_ = Kind::array;
  array_.assign(list.begin(), list.end());
}

// Skips the constructor's test for pairs, so a list such as {{"a", 1}} stays an array holding one
// array.
Json Json::array(std::initializer_list<Json> list) {
  Json out;
  out.kind_ = Kind::array;
  out.array_.assign(list.begin(), list.end());
  return out;
}

Json Json::object() {
  Json out;
  out.kind_ = Kind::object;
  return out;
}

// A missing key is added as null, which the next index or assignment then fills. A map does not
// move its members, so references to other members outlast the insertion.
Json& Json::operator[](std::string_view key) {
  if (kind_ == Kind::null) kind_ = Kind::object;
  if (kind_ != Kind::object) fault("take a member of", kind_);
  if (auto it = object_.find(key); it != object_.end()) return it->second;
  return object_.emplace(std::string(key), Json()).first->second;
}

const Json& Json::operator[](std::string_view key) const {
  if (kind_ != Kind::object) fault("take a member of", kind_);
  auto it = object_.find(key);
  if (it == object_.end()) {
    // The length is passed because a string_view need not end in a null character.
    std::fprintf(stderr, "drive JSON: no member \"%.*s\"\n", static_cast<int>(key.size()), key.data());
    std::abort();
  }
  return it->second;
}

// Index 3 on null gives four elements, the first three null. Growing may move the elements, so
// references taken earlier must not be used afterwards.
Json& Json::operator[](std::size_t index) {
  if (kind_ == Kind::null) kind_ = Kind::array;
  if (kind_ != Kind::array) fault("take an element of", kind_);
  if (index >= array_.size()) array_.resize(index + 1);
  return array_[index];
}

const Json& Json::operator[](std::size_t index) const {
  if (kind_ != Kind::array) fault("take an element of", kind_);
  if (index >= array_.size()) {
    std::fprintf(stderr, "drive JSON: no element %zu of %zu\n", index, array_.size());
    std::abort();
  }
  return array_[index];
}

// Taking `value` by value means an element of this same array can be appended: it is copied before
// the array grows.
void Json::push_back(Json value) {
  if (kind_ == Kind::null) kind_ = Kind::array;
  if (kind_ != Kind::array) fault("append to", kind_);
  array_.push_back(std::move(value));
}

const Json& Json::back() const {
  if (kind_ != Kind::array || array_.empty()) fault("take the last element of", kind_);
  return array_.back();
}

bool Json::contains(std::string_view key) const { return find(key) != nullptr; }

const Json* Json::find(std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &it->second;
}

// A string counts as one value whatever its length, so "text" has size 1.
std::size_t Json::size() const {
  switch (kind_) {
    case Kind::null: return 0;
    case Kind::array: return array_.size();
    case Kind::object: return object_.size();
    default: return 1;
  }
}

Json::Array::const_iterator Json::begin() const { return as_array().begin(); }
Json::Array::const_iterator Json::end() const { return as_array().end(); }

const Json::Object& Json::items() const {
  if (kind_ != Kind::object) fault("list the members of", kind_);
  return object_;
}

bool Json::as_bool() const {
  if (kind_ != Kind::boolean) fault("take a boolean from", kind_);
  return boolean_;
}

// A fraction is cut towards zero, so 2.75 reads as 2.
long long Json::as_integer() const {
  switch (kind_) {
    case Kind::boolean: return boolean_ ? 1 : 0;
    case Kind::integer: return integer_;
    case Kind::unsigned_integer: return static_cast<long long>(unsigned_);
    case Kind::floating: return static_cast<long long>(floating_);
    default: fault("take a number from", kind_);
  }
}

// A negative integer wraps round: -1 reads as 18446744073709551615.
unsigned long long Json::as_unsigned() const {
  switch (kind_) {
    case Kind::boolean: return boolean_ ? 1 : 0;
    case Kind::integer: return static_cast<unsigned long long>(integer_);
    case Kind::unsigned_integer: return unsigned_;
    case Kind::floating: return static_cast<unsigned long long>(floating_);
    default: fault("take a number from", kind_);
  }
}

double Json::as_double() const {
  switch (kind_) {
    case Kind::boolean: return boolean_ ? 1 : 0;
    case Kind::integer: return static_cast<double>(integer_);
    case Kind::unsigned_integer: return static_cast<double>(unsigned_);
    case Kind::floating: return floating_;
    default: fault("take a number from", kind_);
  }
}

const std::string& Json::as_string() const {
  if (kind_ != Kind::string) fault("take a string from", kind_);
  return string_;
}

// Null yields one shared empty array, so the `begin` and `end` of a null value come from the same
// vector and a loop over it ends at once.
const Json::Array& Json::as_array() const {
  static const Array none;
  if (kind_ == Kind::null) return none;
  if (kind_ != Kind::array) fault("walk the elements of", kind_);
  return array_;
}

// Unlike `find`, this stops on a value that is not an object, so a default cannot hide a reply of
// the wrong shape.
const Json* Json::member_for_value(std::string_view key) const {
  if (kind_ != Kind::object) fault("read a member with a default from", kind_);
  return find(key);
}

bool Json::equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.kind_ == Kind::floating || b.kind_ == Kind::floating) return a.as_double() == b.as_double();
    if (a.kind_ == b.kind_) return a.kind_ == Kind::integer ? a.integer_ == b.integer_ : a.unsigned_ == b.unsigned_;
    // With the signs of the kinds mixed, the signed side must be at least 0 before the cast, or -1
    // would equal 18446744073709551615.
    const Json& s = a.kind_ == Kind::integer ? a : b;
    const Json& u = a.kind_ == Kind::integer ? b : a;
    return s.integer_ >= 0 && static_cast<unsigned long long>(s.integer_) == u.unsigned_;
  }
  // Booleans are not numbers here, so true and 1 differ although true reads as 1.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null: return true;
    case Kind::boolean: return a.boolean_ == b.boolean_;
    case Kind::string: return a.string_ == b.string_;
    // Comparing the containers calls `equal` again for each pair of elements, down through nested
    // values.
    case Kind::array: return a.array_ == b.array_;
    case Kind::object: return a.object_ == b.object_;
    default: return false;
  }
}

}  // namespace drive_json
