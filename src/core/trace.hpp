// Stack traces of exceptions, taken where they are thrown.
#pragma once

#include <string>

namespace zuno {

// The stack recorded at the most recent throw on this thread, one frame per
// line, or empty text when none was recorded.
std::string last_throw_trace();

// The current stack, one frame per line.
std::string current_stack_trace(int skip = 0);

}  // namespace zuno
