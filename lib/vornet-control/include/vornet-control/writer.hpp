#pragma once
// One writing routine per value type serves both written forms: a value tree
// (objects sorted by name, single-precision numbers widened exactly) and
// compact text (members in the order written, no spaces, the shortest text
// that reads back as the same number). A number that is not finite is null
// in both.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vornet::control {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool v) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  virtual void f32(float v) = 0;
  virtual void f64(double v) = 0;
  virtual void string(std::string_view v) = 0;
  // A value tree placed as it is (compact text prints it).
  virtual void value(const nlohmann::json& v) = 0;
};

class TreeWriter final : public Writer {
 public:
  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool v) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f32(float v) override;
  void f64(double v) override;
  void string(std::string_view v) override;
  void value(const nlohmann::json& v) override;
  nlohmann::json take() { return std::move(root_); }

 private:
  void put(nlohmann::json v);
  nlohmann::json root_;
  std::vector<nlohmann::json> stack_;
  std::vector<std::string> keys_;
};

class TextWriter final : public Writer {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}
  // Writes further members of an object that is open at the end of `out`
  // (`first`: it has none yet); the caller closes it.
  static TextWriter in_object(std::string& out, bool first) {
    TextWriter w(out);
    w.first_.push_back(first ? 1 : 0);
    return w;
  }
  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool v) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f32(float v) override;
  void f64(double v) override;
  void string(std::string_view v) override;
  void value(const nlohmann::json& v) override;
  // How many numbers that were not finite were written (as null).
  [[nodiscard]] std::size_t nonfinite() const { return nonfinite_; }

 private:
  void separate();
  std::string& out_;
  std::size_t nonfinite_ = 0;
  // Per open object or array, whether nothing is in it yet: a short stack
  // that lives in place (no allocation below 16 levels).
  std::string first_;
  bool after_key_ = false;
};

// A value tree as one compact line of text: members in the tree's order,
// numbers in the reader's layout ("1.0", "1e16"), non-finite numbers as null.
std::string compact(const nlohmann::json& value);

// Both forms of any value type that has `write(Writer&, const T&)`.
template <typename T>
nlohmann::json to_value(const T& v) {
  TreeWriter w;
  write(w, v);
  return w.take();
}
template <typename T>
void write_compact(std::string& out, const T& v) {
  TextWriter w(out);
  write(w, v);
}

// A member of an enclosing object: its key, then the value, or null when an
// optional value is absent.
template <typename T>
void write_field(Writer& w, std::string_view key, const T& v) {
  w.key(key);
  write(w, v);
}
template <typename T>
void write_field(Writer& w, std::string_view key, const std::optional<T>& v) {
  w.key(key);
  if (v)
    write(w, *v);
  else
    w.null();
}

// Helpers for fixed arrays of numbers.
template <typename Array>
void write_f32s(Writer& w, const Array& a) {
  w.begin_array();
  for (float x : a) w.f32(x);
  w.end_array();
}
template <typename Array>
void write_u32s(Writer& w, const Array& a) {
  w.begin_array();
  for (auto x : a) w.u64(x);
  w.end_array();
}

}  // namespace vornet::control
