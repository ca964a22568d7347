# The installed layout and the Debian package (`make package`):
#   bin/zuno-launcher                          the program
#   share/zuno-launcher/{icons,repos}          its resources, found from bin/
#   share/applications/<id>.desktop            menu entry and qoxa:// handler
#   share/icons/hicolor/<size>/apps/<id>.png   the icon theme sizes
#   share/metainfo/<id>.metainfo.xml           AppStream data
include(GNUInstallDirs)

set(ZUNO_APP_ID net.zunoracing.launcher)
set(ZUNO_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux)

# One version everywhere: the launcher's own, with a pre-release tag ("a3")
# written so that Debian and AppStream order it before the release ("~a3").
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/core/common.hpp ZUNO_VERSION_LINE REGEX "APP_VERSION = \"")
string(REGEX REPLACE ".*APP_VERSION = \"([^\"]+)\".*" "\\1" ZUNO_APP_VERSION "${ZUNO_VERSION_LINE}")
string(REGEX REPLACE "(a|b|rc)([0-9]+)$" "~\\1\\2" ZUNO_APP_VERSION "${ZUNO_APP_VERSION}")
# Honours SOURCE_DATE_EPOCH, so a package can be built reproducibly.
string(TIMESTAMP ZUNO_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${ZUNO_PACKAGING_DIR}/${ZUNO_APP_ID}.metainfo.xml.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${ZUNO_APP_ID}.metainfo.xml @ONLY)

install(PROGRAMS $<TARGET_FILE:zuno_launcher> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME zuno-launcher)
# install(PROGRAMS) is not stripped by `cmake --install --strip` or CPack;
# the exported symbols that name stack frames stay.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zuno-launcher\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(DIRECTORY icons repos DESTINATION ${CMAKE_INSTALL_DATADIR}/zuno-launcher
  PATTERN ".gitkeep" EXCLUDE PATTERN "*.ico" EXCLUDE)
install(FILES ${ZUNO_PACKAGING_DIR}/${ZUNO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${ZUNO_PACKAGING_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${ZUNO_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ZUNO_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zuno-launcher)

# `make package` builds first; CPack installs only the launcher and needs
# no tests or tools built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuno-launcher)
set(CPACK_PACKAGE_VERSION ${ZUNO_APP_VERSION})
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
