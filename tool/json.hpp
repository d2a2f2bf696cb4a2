// A small writer of one-line JSON objects, for the jsonl trace. Output is
// the same on every platform: fields in the order written, integers in
// decimal, strings as UTF-8 with only the characters JSON requires escaped.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

std::string JsonString(std::string_view text);

class JsonObject {
public:
  JsonObject &field(std::string_view key, std::string_view text);
  JsonObject &field(std::string_view key, const char *text) {
    return field(key, std::string_view(text));
  }
  JsonObject &field(std::string_view key, const std::string &text) {
    return field(key, std::string_view(text));
  }
  JsonObject &field(std::string_view key, bool value);
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonObject &field(std::string_view key, T value) {
    return raw(key, std::to_string(value));
  }
  JsonObject &null(std::string_view key) { return raw(key, "null"); }
  // A value already written as JSON: a nested object or an array.
  JsonObject &raw(std::string_view key, std::string_view json);
  std::string str() const { return "{" + body_ + "}"; }

private:
  std::string body_;
};

// An array of values already written as JSON.
std::string JsonArray(const std::vector<std::string> &elements);
std::string JsonStringArray(const std::vector<std::string> &texts);

} // namespace tool
