# Compiler warnings and sanitizers, set per target in one place.
function(zuno_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ZUNO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# ZUNO_SANITIZE: address (AddressSanitizer with UBSan; ON means the same) or
# thread (ThreadSanitizer).
if(ZUNO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ZUNO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
