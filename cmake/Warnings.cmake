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

# The hardening Debian builds its own packages with, for the code the package
# ships (zuno_hardening): the flags dpkg-buildflags gives with every
# hardening feature on (on Debian 12: stack protector, _FORTIFY_SOURCE,
# format checks, read-only relocations bound at start), without its
# optimisation, debug and path-mapping flags, which the build type and the
# tree decide. Only where the compiler optimises (_FORTIFY_SOURCE needs it)
# and no sanitizer runs.
set(ZUNO_HARDENING_COMPILE)
set(ZUNO_HARDENING_LINK)
if(ZUNO_HARDENING AND NOT ZUNO_SANITIZE)
  find_program(ZUNO_DPKG_BUILDFLAGS dpkg-buildflags)
  if(ZUNO_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${ZUNO_DPKG_BUILDFLAGS} --get ${kind} OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
      if(kind STREQUAL LDFLAGS)
        list(APPEND ZUNO_HARDENING_LINK ${flags})
      else()
        list(APPEND ZUNO_HARDENING_COMPILE ${flags})
      endif()
    endforeach()
  else()
    # What dpkg-buildflags gives on Debian 12 (amd64).
    set(ZUNO_HARDENING_COMPILE -Wdate-time -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
      -Werror=format-security)
    set(ZUNO_HARDENING_LINK -Wl,-z,relro -Wl,-z,now)
  endif()
  list(REMOVE_DUPLICATES ZUNO_HARDENING_COMPILE)
  message(STATUS "Hardening of the shipped code (optimised builds): ${ZUNO_HARDENING_COMPILE} ${ZUNO_HARDENING_LINK}")
endif()

# Call before zuno_warnings.
function(zuno_hardening target)
  if(ZUNO_HARDENING_COMPILE OR ZUNO_HARDENING_LINK)
    target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:${ZUNO_HARDENING_COMPILE}>")
    target_link_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:${ZUNO_HARDENING_LINK}>")
  endif()
endfunction()
