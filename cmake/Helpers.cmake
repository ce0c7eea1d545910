# talvoris_embed_resources(TARGET target RESOURCES NAME=MODE:PATH ...)
# Builds a static library holding the listed files' bytes, found at run time by name
# through platform/resources.h. MODE is raw or utf16 (see cmake/embed_resource.cpp).
add_executable(embed_resource ${CMAKE_CURRENT_LIST_DIR}/embed_resource.cpp)
set_target_properties(embed_resource PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

function(talvoris_embed_resources)
  cmake_parse_arguments(ARG "" "TARGET" "RESOURCES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_data.cpp)
  set(deps)
  set(args)
  foreach(res ${ARG_RESOURCES})
    string(REGEX MATCH "^([^=]+)=([a-z0-9]+):(.+)$" _ ${res})
    set(path ${CMAKE_MATCH_3})
    if(NOT IS_ABSOLUTE ${path})
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${path})
    endif()
    list(APPEND deps ${path})
    list(APPEND args "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}:${path}")
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND embed_resource ${out} ${args}
    DEPENDS embed_resource ${deps}
    COMMENT "Embedding resources into ${ARG_TARGET}")
  add_library(${ARG_TARGET} STATIC ${out})
  target_include_directories(${ARG_TARGET} PUBLIC ${TALVORIS_INCLUDE_ROOT})
endfunction()

# talvoris_folder_library(TARGET target LIBS ...): a static library of every .cpp file in the
# calling folder except those ending in _main.cpp (program entry points).
function(talvoris_folder_library)
  cmake_parse_arguments(ARG "" "TARGET" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  if(sources)
    add_library(${ARG_TARGET} STATIC ${sources})
    target_include_directories(${ARG_TARGET} PUBLIC ${TALVORIS_INCLUDE_ROOT})
    target_link_libraries(${ARG_TARGET} PUBLIC ${ARG_LIBS})
  else()
    # A folder whose sources are not written yet still configures.
    add_library(${ARG_TARGET} INTERFACE)
    target_include_directories(${ARG_TARGET} INTERFACE ${TALVORIS_INCLUDE_ROOT})
    target_link_libraries(${ARG_TARGET} INTERFACE ${ARG_LIBS})
  endif()
endfunction()
