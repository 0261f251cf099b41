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
