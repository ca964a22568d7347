# The installed layout and the Debian package (`make package`):
#   bin/zuno-launcher                          the program
#   share/zuno-launcher/icons                  its resources, found from bin/
#   share/applications/<id>.desktop            menu entry and qoxa:// handler
#   share/icons/hicolor/<size>/apps/<id>.png   the icon theme sizes
#   share/metainfo/<id>.metainfo.xml           AppStream data
#   share/man/man6/zuno-launcher.6.gz          the manual page
#   share/doc/zuno-launcher/                   copyright, changelog.Debian.gz
include(GNUInstallDirs)

set(ZUNO_APP_ID net.zunoracing.launcher)
set(ZUNO_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux)

# One version everywhere: the launcher's own, with a pre-release tag ("a3")
# written so that Debian and AppStream order it before the release ("~a3").
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/core/common.hpp ZUNO_VERSION_LINE REGEX "APP_VERSION = \"")
string(REGEX REPLACE ".*APP_VERSION = \"([^\"]+)\".*" "\\1" ZUNO_APP_VERSION "${ZUNO_VERSION_LINE}")
string(REGEX REPLACE "(a|b|rc)([0-9]+)$" "~\\1\\2" ZUNO_APP_VERSION "${ZUNO_APP_VERSION}")

# The package's changelog names its version (the launcher's, a "-" and the
# package revision) and, in its top entry, the date of the package and of
# the AppStream release; none of it depends on when the build runs.
set(ZUNO_CHANGELOG ${ZUNO_PACKAGING_DIR}/changelog)
file(STRINGS ${ZUNO_CHANGELOG} ZUNO_CHANGELOG_TOP LIMIT_COUNT 1 REGEX "^zuno-launcher \\(")
string(REGEX REPLACE "^zuno-launcher \\(([^)]+)\\).*" "\\1" ZUNO_DEB_VERSION "${ZUNO_CHANGELOG_TOP}")
if(NOT ZUNO_DEB_VERSION MATCHES "^${ZUNO_APP_VERSION}-([0-9]+)$")
  message(FATAL_ERROR "packaging/linux/changelog: the top entry is ${ZUNO_DEB_VERSION}, "
    "not a revision of the launcher's version ${ZUNO_APP_VERSION}")
endif()
set(ZUNO_DEB_REVISION ${CMAKE_MATCH_1})
file(STRINGS ${ZUNO_CHANGELOG} ZUNO_CHANGELOG_TRAILER LIMIT_COUNT 1 REGEX "^ -- ")
if(NOT ZUNO_CHANGELOG_TRAILER MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/linux/changelog: no date in '${ZUNO_CHANGELOG_TRAILER}'")
endif()
set(ZUNO_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND ZUNO_MONTHS ${CMAKE_MATCH_2} ZUNO_MONTH)
math(EXPR ZUNO_MONTH "${ZUNO_MONTH} + 1")
set(ZUNO_RELEASE_DATE ${CMAKE_MATCH_3})
foreach(part ${ZUNO_MONTH} ${CMAKE_MATCH_1})
  string(LENGTH ${part} length)
  if(length EQUAL 1)
    set(part 0${part})
  endif()
  string(APPEND ZUNO_RELEASE_DATE -${part})
endforeach()
configure_file(${ZUNO_PACKAGING_DIR}/${ZUNO_APP_ID}.metainfo.xml.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${ZUNO_APP_ID}.metainfo.xml @ONLY)

# The changelog and the manual page go in compressed, as Debian keeps them
# (gzip -n: no name or time stamp, so the bytes depend on the text alone).
set(ZUNO_PACKAGING_OUT ${CMAKE_CURRENT_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${ZUNO_PACKAGING_OUT}/changelog.Debian.gz ${ZUNO_PACKAGING_OUT}/zuno-launcher.6.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${ZUNO_CHANGELOG} ${ZUNO_PACKAGING_OUT}/changelog.Debian
  COMMAND ${CMAKE_COMMAND} -E copy ${ZUNO_PACKAGING_DIR}/zuno-launcher.6 ${ZUNO_PACKAGING_OUT}/zuno-launcher.6
  COMMAND gzip -9nf ${ZUNO_PACKAGING_OUT}/changelog.Debian ${ZUNO_PACKAGING_OUT}/zuno-launcher.6
  DEPENDS ${ZUNO_CHANGELOG} ${ZUNO_PACKAGING_DIR}/zuno-launcher.6
  COMMENT "Compressing the changelog and the manual page")
add_custom_target(zuno_packaging_files ALL
  DEPENDS ${ZUNO_PACKAGING_OUT}/changelog.Debian.gz ${ZUNO_PACKAGING_OUT}/zuno-launcher.6.gz)

install(PROGRAMS $<TARGET_FILE:zuno_launcher> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME zuno-launcher)
# install(PROGRAMS) is not stripped by `cmake --install --strip` or CPack;
# the exported symbols that name stack frames stay.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zuno-launcher\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(DIRECTORY icons DESTINATION ${CMAKE_INSTALL_DATADIR}/zuno-launcher PATTERN "*.ico" EXCLUDE)
install(FILES ${ZUNO_PACKAGING_DIR}/${ZUNO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The type of preset share files, which the desktop entry opens.
install(FILES ${ZUNO_PACKAGING_DIR}/${ZUNO_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(DIRECTORY ${ZUNO_PACKAGING_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${ZUNO_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ZUNO_PACKAGING_DIR}/copyright ${ZUNO_PACKAGING_OUT}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zuno-launcher)
install(FILES ${ZUNO_PACKAGING_OUT}/zuno-launcher.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${ZUNO_PACKAGING_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME zuno-launcher)

# `make package` builds first; CPack installs only the launcher and needs
# no tests or tools built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuno-launcher)
set(CPACK_PACKAGE_VERSION ${ZUNO_APP_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZUNO_DEB_REVISION})
set(CPACK_PACKAGE_VENDOR "ZUNO Racing")
set(CPACK_PACKAGE_CONTACT "ZUNO Launcher developers <launcher@zunoracing.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher and content-pack manager for the racing game ZUNO")
set(CPACK_PACKAGE_DESCRIPTION "ZUNO Launcher installs the racing game ZUNO, keeps the content packs it
loads up to date, starts it with a chosen preset of packs, follows online
race events and adds content from local archives and qoxa:// links.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps that section for programs in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zunoracing.net/)
# Libraries (wxWidgets GTK 3, libcurl, OpenSSL, utf8proc, the C++ runtime)
# come from dpkg-shlibdeps; the programs the launcher runs are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "p7zip-full, xdg-utils, ca-certificates")
# The menu and the icon caches are refreshed by these packages' triggers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
