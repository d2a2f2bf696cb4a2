// The system's reason for a failure, as the tool's messages quote it.
#pragma once

#include <string>

namespace tool {

// strerror's text for an errno value.
std::string ErrnoText(int error);

#ifdef _WIN32
// The system's text for a Windows error code, its "%1" filled with
// `subject` (FormatMessage leaves inserts as they are), followed by the code:
// "x.dll is not a valid Win32 application (error 193)". Just "error N" when
// the system has no text or the text wants more than the one insert.
std::string WindowsErrorText(unsigned long code, const std::string &subject);
#endif

} // namespace tool
