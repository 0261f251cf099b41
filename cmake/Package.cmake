# The shipped installer: the bare program with the package archive built from assets/package
# appended, so one file carries everything.
if(TARGET brevanta-bare AND TARGET brevanta-pack)
  set(package ${CMAKE_BINARY_DIR}/zorvakin.mpq)
  file(GLOB_RECURSE package_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/package/*)
  add_custom_command(OUTPUT ${package}
    COMMAND brevanta-pack ${CMAKE_SOURCE_DIR}/assets/package ${package}
    DEPENDS brevanta-pack ${package_sources} VERBATIM)
  set(installer ${CMAKE_BINARY_DIR}/brevanta${CMAKE_EXECUTABLE_SUFFIX})
  add_custom_command(OUTPUT ${installer}
    COMMAND brevanta-pack --append $<TARGET_FILE:brevanta-bare> ${package} ${installer}
    COMMAND chmod 755 ${installer}
    DEPENDS brevanta-bare brevanta-pack ${package} VERBATIM)
  add_custom_target(brevanta-installer ALL DEPENDS ${installer})
endif()
