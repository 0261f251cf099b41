# The shipped installer: the bare program with the package archive built from assets/package
# appended, so one file carries everything; beside it the release's subtitle archive. A cross build takes the package builder (and the
# package) from a native build named by BREVANTA_HOST_BUILD.
set(BREVANTA_HOST_BUILD "" CACHE PATH "A native build folder whose brevanta-pack a cross build uses")
if(TARGET brevanta-bare)
  set(installer ${CMAKE_BINARY_DIR}/brevanta${CMAKE_EXECUTABLE_SUFFIX})
  file(GLOB_RECURSE package_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/package/*)
  set(package ${CMAKE_BINARY_DIR}/zorvakin.mpq)
  if(TARGET brevanta-pack)
    set(pack $<TARGET_FILE:brevanta-pack>)
    set(pack_dep brevanta-pack)
  elseif(BREVANTA_HOST_BUILD)
    set(pack ${BREVANTA_HOST_BUILD}/tools/pack/brevanta-pack)
    set(pack_dep ${pack})
  endif()
  if(DEFINED pack)
    # The subtitle archive of this release ("tormelvix.mpq", stand-in videos of 1 MiB each): the
    # package carries its videos' digests, and the installer takes no other.
    file(GLOB_RECURSE subtitle_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/subtitles/*)
    # It lies in a folder of its own: beside the installer, the installer would take it.
    set(subtitles ${CMAKE_BINARY_DIR}/subtitles/tormelvix.mpq)
    add_custom_command(OUTPUT ${subtitles}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/subtitles
      COMMAND ${pack} --subtitles ${CMAKE_SOURCE_DIR}/assets/subtitles ${subtitles} --video-size 1048576
      DEPENDS ${pack_dep} ${subtitle_sources} VERBATIM)
    add_custom_command(OUTPUT ${package}
      COMMAND ${pack} ${CMAKE_SOURCE_DIR}/assets/package ${package} --subtitle-archive ${subtitles}
      DEPENDS ${pack_dep} ${package_sources} ${subtitles} VERBATIM)
    add_custom_command(OUTPUT ${installer}
      COMMAND ${pack} --append $<TARGET_FILE:brevanta-bare> ${package} ${installer}
      COMMAND chmod 755 ${installer}
      DEPENDS brevanta-bare ${pack_dep} ${package} VERBATIM)
    add_custom_target(brevanta-installer ALL DEPENDS ${installer})
  endif()
endif()
