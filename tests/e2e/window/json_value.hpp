#pragma once
// The JSON value the window drives build their reports in and read replies
// through: null, a boolean, a number, a string, an array or an object with its
// keys in order. It behaves as the drives used the JSON library (an object or
// array springs from null where a key or an element is written; numbers
// compare by value whatever their kind; a number reads as any arithmetic
// type), but its bodies are compiled once, in json_value.cpp and
// json_text.cpp, rather than instantiated again in every drive. Its text is
// written and read by the library, in json_text.cpp alone.
//
// Failure: a read that the value cannot answer (a key of a string, a string
// read as a number, an element past the end) is a fault of the drive: it says
// what was asked on standard error and aborts, so the check fails.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace drive_json {

class Json {
 public:
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };
  using Array = std::vector<Json>;
  using Object = std::map<std::string, Json, std::less<>>;

  Json() = default;
  // Copying, moving and ending a value are compiled once too.
  Json(const Json& other);
  Json(Json&& other) noexcept;
  Json& operator=(const Json& other);
  Json& operator=(Json&& other) noexcept;
  ~Json();
  Json(std::nullptr_t) {}
  Json(bool b) : kind_(Kind::boolean), boolean_(b) {}
  Json(int n) : Json(static_cast<long long>(n)) {}
  Json(long n) : Json(static_cast<long long>(n)) {}
  Json(long long n) : kind_(Kind::integer), integer_(n) {}
  Json(unsigned n) : Json(static_cast<unsigned long long>(n)) {}
  Json(unsigned long n) : Json(static_cast<unsigned long long>(n)) {}
  Json(unsigned long long n) : kind_(Kind::unsigned_integer), unsigned_(n) {}
  Json(double d) : kind_(Kind::floating), floating_(d) {}
  Json(const char* s) : Json(std::string(s)) {}
  Json(std::string_view s) : Json(std::string(s)) {}
  Json(std::string s) : kind_(Kind::string), string_(std::move(s)) {}
  // A list of two-element lists that each begin with a string is an object
  // of those keys; any other list is an array.
  Json(std::initializer_list<Json> list);
  template <class T>
  Json(const std::vector<T>& list) : kind_(Kind::array) {
    for (const auto& e : list) array_.emplace_back(e);
  }
  template <class T, std::size_t N>
  Json(const std::array<T, N>& list) : kind_(Kind::array) {
    for (const auto& e : list) array_.emplace_back(e);
  }

  static Json array(std::initializer_list<Json> list = {});
  static Json object();
  // The value `text` holds, or none when it is not JSON.
  static std::optional<Json> parse(std::string_view text);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool is_null() const { return kind_ == Kind::null; }
  [[nodiscard]] bool is_boolean() const { return kind_ == Kind::boolean; }
  [[nodiscard]] bool is_number() const {
    return kind_ == Kind::integer || kind_ == Kind::unsigned_integer || kind_ == Kind::floating;
  }
  [[nodiscard]] bool is_number_unsigned() const { return kind_ == Kind::unsigned_integer; }
  [[nodiscard]] bool is_string() const { return kind_ == Kind::string; }
  [[nodiscard]] bool is_array() const { return kind_ == Kind::array; }
  [[nodiscard]] bool is_object() const { return kind_ == Kind::object; }

  // The member `key`; a null value becomes an object first.
  Json& operator[](std::string_view key);
  const Json& operator[](std::string_view key) const;
  // The element `index`; a null value becomes an array first, and an array
  // grows with nulls up to it.
  Json& operator[](std::size_t index);
  const Json& operator[](std::size_t index) const;
  Json& operator[](int index) { return (*this)[static_cast<std::size_t>(index)]; }
  const Json& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
  // Appends to an array; a null value becomes an array first.
  void push_back(Json value);
  [[nodiscard]] const Json& back() const;

  [[nodiscard]] bool contains(std::string_view key) const;
  // The member `key` if this object has it, else nullptr.
  [[nodiscard]] const Json* find(std::string_view key) const;
  // Members (an object's) or elements (an array's): 0 for null, 1 for others.
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  // An array's elements in order (none for null).
  [[nodiscard]] Array::const_iterator begin() const;
  [[nodiscard]] Array::const_iterator end() const;
  // An object's members in key order.
  [[nodiscard]] const Object& items() const;

  // The value as T: bool, any arithmetic type, std::string, or a vector of those.
  template <class T>
  [[nodiscard]] T get() const {
    if constexpr (std::is_same_v<T, bool>) {
      return as_bool();
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(as_double());
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return static_cast<T>(as_integer());
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(as_unsigned());
    } else if constexpr (std::is_same_v<T, std::string>) {
      return as_string();
    } else if constexpr (std::is_same_v<T, Json>) {
      return *this;
    } else {
      T out;
      for (const auto& e : as_array()) out.push_back(e.get<typename T::value_type>());
      return out;
    }
  }
  // The member `key` as the default's type if this object has it, else the default.
  template <class T>
  [[nodiscard]] T value(std::string_view key, T otherwise) const {
    const Json* member = member_for_value(key);
    return member != nullptr ? member->get<T>() : otherwise;
  }
  [[nodiscard]] std::string value(std::string_view key, const char* otherwise) const {
    return value(key, std::string(otherwise));
  }

  // The one-line text, as the JSON library writes it.
  [[nodiscard]] std::string dump() const;

  // Numbers equal by value whatever their kinds; arrays and objects member by member.
  friend bool operator==(const Json& a, const Json& b) { return equal(a, b); }

 private:
  [[nodiscard]] bool as_bool() const;
  [[nodiscard]] long long as_integer() const;
  [[nodiscard]] unsigned long long as_unsigned() const;
  [[nodiscard]] double as_double() const;
  [[nodiscard]] const std::string& as_string() const;
  [[nodiscard]] const Array& as_array() const;
  [[nodiscard]] const Json* member_for_value(std::string_view key) const;
  static bool equal(const Json& a, const Json& b);

  Kind kind_ = Kind::null;
  bool boolean_ = false;
  long long integer_ = 0;
  unsigned long long unsigned_ = 0;
  double floating_ = 0;
  std::string string_;
  Array array_;
  Object object_;
};

}  // namespace drive_json
