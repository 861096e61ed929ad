# One static library per folder: every .cpp of the folder except tests (*_test.cpp), program
# entries (*_main.cpp) and the files named by EXCLUDE. The folder's tests build into one
# GoogleTest program, `<name>_tests`, whose cases ctest lists one by one. Globbing keeps a new module to one pair of files plus its
# test; CONFIGURE_DEPENDS re-globs when files come or go.
function(sb_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_main)\\.cpp$")
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(SB_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      # Every test program may make its temporary folders with the writer library
      # (tools/ct_writer.h, make_temp_directory); targets resolve by name, so order is no matter.
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} sb_ct_writer GTest::gtest GTest::gtest_main GTest::gmock)
      # Tests find committed fixtures (the demo application) through the source tree.
      target_compile_definitions(${name}_tests PRIVATE SB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()
