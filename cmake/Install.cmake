# What `cmake --install` puts in place: the installer with its package, the toolkit programs
# this build has, and on Linux a desktop entry with its icon, so the installer starts from the
# desktop's menu, and the manual pages.
include(GNUInstallDirs)
if(TARGET brevanta-installer)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/brevanta${CMAKE_EXECUTABLE_SUFFIX} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
foreach(tool brevanta-mpq brevanta-dc6 brevanta-tbl brevanta-pack brevanta-demogame)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(NOT WIN32 AND TARGET brevanta-demogame)
  # The demo game's English texts: an installed brevanta-demogame reads them from here.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/demo-game/strings DESTINATION ${CMAKE_INSTALL_DATADIR}/brevanta/demo-game)
endif()

if(NOT WIN32 AND TARGET brevanta-installer AND TARGET brevanta-pack)
  # The icon: the expansion's sigil that the Windows program carries, painted by the package
  # builder at every size of the hicolor theme; the 48 pixel one also where older desktops look.
  set(icon_theme ${CMAKE_BINARY_DIR}/icons)
  add_custom_command(OUTPUT ${icon_theme}/hicolor/256x256/apps/brevanta.png
    COMMAND brevanta-pack --icon-theme ${icon_theme}
    DEPENDS brevanta-pack VERBATIM)
  add_custom_target(brevanta-icon ALL DEPENDS ${icon_theme}/hicolor/256x256/apps/brevanta.png)
  install(DIRECTORY ${icon_theme}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  install(FILES ${icon_theme}/hicolor/48x48/apps/brevanta.png DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/brevanta.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  # The software centres' page (AppStream): this release's version, dated as the Debian
  # changelog's first entry ("... Wed, 16 Dec 2026 01:30:00 +0000").
  file(STRINGS ${CMAKE_SOURCE_DIR}/assets/debian/changelog changelog_trailers REGEX "^ -- ")
  list(GET changelog_trailers 0 trailer)
  if(NOT trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "assets/debian/changelog: no date in its first entry's trailer: ${trailer}")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${CMAKE_MATCH_2} month)
  math(EXPR month "${month} + 1")
  string(LENGTH "${day}" day_digits)
  if(day_digits EQUAL 1)
    set(day 0${day})
  endif()
  if(month LESS 10)
    set(month 0${month})
  endif()
  set(BREVANTA_RELEASE_DATE ${year}-${month}-${day})
  set(metainfo ${CMAKE_BINARY_DIR}/org.brevanta.Brevanta.metainfo.xml)
  configure_file(${CMAKE_SOURCE_DIR}/assets/desktop/org.brevanta.Brevanta.metainfo.xml.in ${metainfo} @ONLY)
  install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # Completion of the six programs' commands and options in bash: one script, under each name
  # bash-completion loads a program's completion by.
  foreach(program brevanta brevanta-mpq brevanta-dc6 brevanta-tbl brevanta-pack brevanta-demogame)
    install(FILES ${CMAKE_SOURCE_DIR}/assets/completion/brevanta.bash
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
  endforeach()

  # A manual page for each program, compressed as Debian keeps them (gzip -9, no name or time
  # inside, so that the same page gives the same bytes).
  find_program(GZIP gzip REQUIRED)
  set(man_pages)
  foreach(program brevanta brevanta-mpq brevanta-dc6 brevanta-tbl brevanta-pack brevanta-demogame)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/assets/man/${program}.1 > ${page}
      DEPENDS ${CMAKE_SOURCE_DIR}/assets/man/${program}.1)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(brevanta-man ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
