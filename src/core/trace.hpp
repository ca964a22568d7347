// Stack traces of exceptions, taken where they are thrown.
#pragma once

#include <string>

namespace zuno {

// The stack recorded at the most recent throw on this thread, one frame per
// line, or empty text when none was recorded. Stacks are recorded only in
// programs that link the throw hook (the launcher), because recording one
// makes every throw several times slower.
std::string last_throw_trace();

// Records the current stack as this thread's last throw. Called by the throw
// hook just before the exception leaves; nothing else needs it.
void record_throw_stack();

// The current stack, one frame per line.
std::string current_stack_trace(int skip = 0);

}  // namespace zuno
