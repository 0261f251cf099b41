# Gives a program its version block: on Windows a resource compiled by windres, elsewhere the
# same VS_VERSIONINFO block embedded in the executable, so the program reads its own version
# through the same reader either way.
function(brevanta_embed_version target)
  if(WIN32)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/windows_version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_resource.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND brevanta-versionres ${out} ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK}
    DEPENDS brevanta-versionres VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
