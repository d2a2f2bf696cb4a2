/*
 * Builds JSON text by appending. Keys and texts go through JsonString for quoting, while raw() and
 * JsonArray paste values that are JSON already.
 */
#include "tool/json.hpp"

namespace tool {

std::string JsonString(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // Compared as unsigned: where char is signed, UTF-8 bytes of 0x80 and above would be negative
    // and pass for control characters.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

JsonObject &JsonObject::field(std::string_view key, std::string_view text) {
  return raw(key, JsonString(text));
}

JsonObject &JsonObject::field(std::string_view key, bool value) {
  return raw(key, value ? "true" : "false");
}

JsonObject &JsonObject::raw(std::string_view key, std::string_view json) {
  // An empty body_ marks the first field, the one that takes no comma. A key given twice is
  // written twice.
  if (!body_.empty()) body_ += ',';
  body_ += JsonString(key);
  body_ += ':';
  body_ += json;
  return *this;
}

std::string JsonArray(const std::vector<std::string> &elements) {
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) out += ',';
    out += elements[i];
  }
  return out + "]";
}

std::string JsonStringArray(const std::vector<std::string> &texts) {
  std::vector<std::string> elements;
  elements.reserve(texts.size());
  for (const std::string &text : texts)
    elements.push_back(JsonString(text));
  return JsonArray(elements);
}

} // namespace tool
