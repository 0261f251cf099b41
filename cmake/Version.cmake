# Gives a Linux program the same version block the Windows build gets from its resource script,
# so the program can read its own version from its own file.
function(brevanta_embed_version target)
  if(WIN32)
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_resource.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND brevanta-versionres ${out} ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK}
    DEPENDS brevanta-versionres VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
