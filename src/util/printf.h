// printf into a std::string: the one place the program formats a message
// before it goes to a writer in one piece.
#pragma once

#include <cstdarg>
#include <string>

namespace ork {

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace ork
