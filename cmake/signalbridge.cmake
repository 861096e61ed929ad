set(SB_GTEST_SOURCE_DIR "" CACHE PATH
    "GoogleTest sources to build with the project's compiler (a cross build); empty: the installed GoogleTest")
option(SB_TEST_PER_PROGRAM
       "One ctest entry per test program instead of one per test case (tests run under an emulator)" OFF)

# GoogleTest as the targets GTest::gtest, GTest::gtest_main and GTest::gmock: the installed one,
# or, for a cross build, Debian's sources (package googletest, /usr/src/googletest) built here
# with the target's compiler. Never downloaded.
macro(sb_test_framework)
  if(SB_GTEST_SOURCE_DIR)
    if(NOT EXISTS ${SB_GTEST_SOURCE_DIR}/CMakeLists.txt)
      message(FATAL_ERROR "No GoogleTest sources in ${SB_GTEST_SOURCE_DIR} (apt-get install googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # GoogleTest's own code is not held to the project's warning flags.
    add_subdirectory(${SB_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(lib gtest gtest_main gmock gmock_main)
      target_compile_options(${lib} PRIVATE -w)
      if(NOT TARGET GTest::${lib})  # GoogleTest 1.12 names them so itself
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
  if(SB_TEST_PER_PROGRAM AND CMAKE_CROSSCOMPILING_EMULATOR AND WIN32)
    # Every Wine process of the tests shares one prefix in the build tree; it is made once,
    # before them, rather than by several first runs at the same time.
    add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)
    set(SB_WINE_FIXTURE wine_prefix)  # seen by every folder below
  endif()
endmacro()

# The source tree as the test programs name it. Under Wine a path from "/" would lie on the
# current drive, which a test that changes its working directory to the temporary folder (C:)
# leaves; Wine's drive Z: is the host's root.
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  set(SB_TEST_SOURCE_DIR "Z:${PROJECT_SOURCE_DIR}")
else()
  set(SB_TEST_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
endif()

# Registers a test program with ctest: each of its cases as its own entry, or, with
# SB_TEST_PER_PROGRAM, the whole program as one entry (one process, one start of the emulator).
function(sb_add_test_program target)
  if(SB_TEST_PER_PROGRAM)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    if(SB_WINE_FIXTURE)
      set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED ${SB_WINE_FIXTURE})
    endif()
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# One static library per folder: every .cpp of the folder except tests (*_test.cpp), program
# entries (*_main.cpp) and the files named by EXCLUDE. The folder's tests build into one
# GoogleTest program, `<name>_tests`, whose cases ctest lists one by one (or which ctest runs as
# one entry, see sb_add_test_program). Globbing keeps a new module to one pair of files plus its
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
      # sb_testing: the portable helpers (environment, temporary folders); sb_tools: the writer
      # of test configurations and make_temp_directory. Every test program may use both.
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} sb_testing sb_tools
                            GTest::gtest GTest::gtest_main GTest::gmock)
      # Tests find committed fixtures (the demo application) through the source tree.
      target_compile_definitions(${name}_tests PRIVATE SB_SOURCE_DIR="${SB_TEST_SOURCE_DIR}")
      sb_add_test_program(${name}_tests)
    endif()
  endif()
endfunction()
