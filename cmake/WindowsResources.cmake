# A Windows program's manifest (and, for the installer, its icon) as resources compiled by
# windres. Elsewhere nothing is added.
#
# The manifest says:
#  - requestedExecutionLevel: the installer writes into the game folder, which usually lies
#    under Program Files, so it asks for administrator rights when it starts
#    (requireAdministrator); the toolkit's console programs work on the files they are given and
#    run with the rights of whoever starts them (asInvoker). Declaring any level also ends the
#    file and registry virtualization Windows applies to old programs, so no write is silently
#    redirected to the user's VirtualStore.
#  - supportedOS Vista, 7, 8, 8.1 and 10/11: the program gets each system's current behaviour
#    instead of the compatibility layer for programs written before it.
#  - the common-controls 6 dependency: message boxes are drawn in the system's current style.
#  - activeCodePage UTF-8: whatever still passes through an ANSI call (the C library's file
#    names, a tool's argv) is UTF-8, as every text of the program is; and longPathAware: a game
#    folder deeper than 260 characters is reached as it stands.
#  - no DPI awareness: the skinned windows have a fixed size in pixels; on a high-DPI screen
#    Windows scales them up instead of showing them tiny.
#
# usage: brevanta_windows_resources(target LEVEL requireAdministrator|asInvoker
#                                   [DESCRIPTION text] [ICON file.ico])
function(brevanta_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "" "LEVEL;DESCRIPTION;ICON" "" ${ARGN})
  set(BREVANTA_MANIFEST_NAME ${target})
  set(BREVANTA_MANIFEST_LEVEL ${R_LEVEL})
  set(BREVANTA_MANIFEST_DESCRIPTION "${R_DESCRIPTION}")
  if(NOT BREVANTA_MANIFEST_DESCRIPTION)
    set(BREVANTA_MANIFEST_DESCRIPTION ${target})
  endif()
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows_manifest.xml.in ${manifest} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  # 24 is RT_MANIFEST; resource 1 is the manifest Windows reads when it starts a program.
  set(text "1 24 \"${manifest}\"\n")
  if(R_ICON)
    # The program's icon in Explorer and the icon of its windows (the first icon group).
    string(APPEND text "1 ICON \"${R_ICON}\"\n")
  endif()
  file(GENERATE OUTPUT ${rc} CONTENT "${text}")
  target_sources(${target} PRIVATE ${rc})
  set(deps ${manifest})
  if(R_ICON)
    list(APPEND deps ${R_ICON})
  endif()
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${deps}" GENERATED TRUE)
endfunction()
