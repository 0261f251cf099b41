# What `cmake --install` puts in place: the installer with its package, the toolkit programs
# this build has, and on Linux a desktop entry with its icon, so the installer starts from the
# desktop's menu.
include(GNUInstallDirs)
if(TARGET brevanta-installer)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/brevanta${CMAKE_EXECUTABLE_SUFFIX} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
foreach(tool brevanta-mpq brevanta-dc6 brevanta-tbl brevanta-pack brevanta-demogame)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(NOT WIN32 AND TARGET brevanta-installer AND TARGET brevanta-mpq AND TARGET brevanta-dc6)
  # The icon: "CZ" in the package's own large font and its highlight colours, drawn by the
  # toolkit from the package the installer carries.
  set(icon_parts ${CMAKE_BINARY_DIR}/icon)
  set(icon ${CMAKE_BINARY_DIR}/brevanta.png)
  set(package ${CMAKE_BINARY_DIR}/zorvakin.mpq)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_parts}
    COMMAND brevanta-mpq extract ${package} "installer\\fonts\\font42.dc6" ${icon_parts}/font42.dc6
    COMMAND brevanta-mpq extract ${package} "installer\\fonts\\font42.tbl" ${icon_parts}/font42.tbl
    COMMAND brevanta-mpq extract ${package} "installer\\palette\\f42red.dat" ${icon_parts}/f42red.dat
    COMMAND brevanta-dc6 text ${icon_parts}/font42.dc6 ${icon_parts}/font42.tbl CZ ${icon} --palette ${icon_parts}/f42red.dat
    DEPENDS brevanta-mpq brevanta-dc6 ${package} VERBATIM)
  add_custom_target(brevanta-icon ALL DEPENDS ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/brevanta.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
