# `cpack --preset deb` (or `cpack -G DEB` in any Linux build): brevanta_<version>_amd64.deb with
# what `cmake --install` puts in place below /usr, the copyright and changelog in
# /usr/share/doc/brevanta. Its dependencies are read from the programs themselves: dpkg-shlibdeps
# names the Debian package of every shared library they load.
if(WIN32 OR BREVANTA_CORE_ONLY)
  return()
endif()
include(GNUInstallDirs)

find_program(GZIP gzip REQUIRED)
set(deb_changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${deb_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
  COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/assets/debian/changelog > ${deb_changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/debian/changelog)
add_custom_target(brevanta-deb-changelog ALL DEPENDS ${deb_changelog})
install(FILES ${CMAKE_SOURCE_DIR}/assets/debian/copyright ${deb_changelog}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevanta)

set(BREVANTA_DEB_MAINTAINER "Brevanta maintainers <maintainers@users.noreply.c-seed-d0886cc5.example>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME brevanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brevanta")
set(CPACK_PACKAGE_CONTACT ${BREVANTA_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Czech localization installer for Diablo II")
# The long description as the control file shows it: lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Brevanta puts a Czech localization into an installed copy of Diablo II\n"
  "(versions 1.00 to 1.11 and later, with or without the expansion Lord of\n"
  "Destruction), also when the game runs in a Wine prefix of Lutris, Bottles,\n"
  "PlayOnLinux, CrossOver or Steam. It has a window drawn from game-style\n"
  "sprites and a terminal mode.\n"
  ".\n"
  "The package also holds the modder's toolkit: MPQ archives, DC6 sprites and\n"
  "fonts, string tables as text and as gettext PO files, the package builder\n"
  "and a demo game builder.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps that section for packages with games in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# brevanta-pack renders the package's fonts from the DejaVu faces: a file it reads, not a library.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-dejavu-core, wine")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
