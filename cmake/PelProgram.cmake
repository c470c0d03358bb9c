# pel_program(<target> FILE <DOS name> DIR <output dir> SOURCES ... [LIBS ...])
# Builds a program file: a shared object with one exported descriptor, named
# exactly as the DOS file it is, stripped so its size is what ships, and
# ending with the digest the machine's loader checks (progseal).
function(pel_program target)
  cmake_parse_arguments(P "" "FILE;DIR" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${P_SOURCES})
  target_link_libraries(${target} PRIVATE pel_program_api ${P_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${P_FILE}
    LIBRARY_OUTPUT_DIRECTORY ${P_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--build-id=none)
  # Every symbol resolved at link time; not in the fuzz build, where clang's
  # sanitizer run-time is in the fuzzer executable that loads the program.
  if(NOT PEL_FUZZ)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND strip --strip-unneeded $<TARGET_FILE:${target}>)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND progseal $<TARGET_FILE:${target}>)
  add_dependencies(${target} progseal)
  if(P_DIR STREQUAL PEL_SHOW_DIR)
    set_property(GLOBAL APPEND PROPERTY PEL_SHOW_TARGETS ${target})
  endif()
endfunction()

# Registers a target that writes a shipped file into the show directory, so
# the size table is written after it.
function(pel_show_file target)
  set_property(GLOBAL APPEND PROPERTY PEL_SHOW_TARGETS ${target})
endfunction()
