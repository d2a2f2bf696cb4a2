/*
 * Turns error numbers into readable reasons, through strerror for errno values and FormatMessage
 * for Windows codes. The Windows path cleans the system's text, then fills in the subject or falls
 * back to the bare number.
 */
#include "tool/system_text.hpp"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <cctype>
#include <string_view>
#endif

namespace tool {

std::string ErrnoText(int error) { return std::strerror(error); }

#ifdef _WIN32
namespace {

constexpr std::string_view kFirstInsert = "%1";

// FormatMessage's own text, without its closing full stop and line break.
std::string SystemText(unsigned long code) {
  char *buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char *>(&buffer), 0, nullptr);
  std::string text = length != 0 && buffer != nullptr ? std::string(buffer, length) : "";
  // FormatMessageA allocated the buffer with LocalAlloc, so it is released here once its text is
  // copied.
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text;
}

// An insert other than "%1", which nothing here can fill.
bool HasOtherInsert(const std::string &text) {
  auto digit = [&](std::size_t at) {
    return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0;
  };
  // "%2" counts, and so does "%10", which only begins like "%1"; a percent sign without a digit
  // after it does not.
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1))
    if (digit(at + 1) && (text[at + 1] != '1' || digit(at + 2))) return true;
  return false;
}

} // namespace

std::string WindowsErrorText(unsigned long code, const std::string &subject) {
  const std::string number = "error " + std::to_string(code);
  std::string text = SystemText(code);
  if (text.empty() || HasOtherInsert(text)) return number;
  // The search goes on behind the inserted subject, so a subject that itself contains "%1" is not
  // filled again.
  for (std::size_t at = text.find(kFirstInsert); at != std::string::npos;
       at = text.find(kFirstInsert, at + subject.size()))
    text.replace(at, kFirstInsert.size(), subject);
  return text + " (" + number + ")";
}
#endif

} // namespace tool
