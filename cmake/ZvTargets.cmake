# zv_library(<name> DEPS <targets...>)
#   A library built from every source under ./src of the calling directory. Includes are
#   relative to the repository root, so every include names its library.
#   EXCLUDE lists sources (relative to the calling directory) that belong to an executable.
function(zv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()  # headers only, so far
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zv_tests(<name> DEPS <targets...> [LABELS <labels...>] [POSTGRESQL])
#   One test executable from every source under ./tests; each test case is its own CTest
#   test, so cases run in separate processes and in parallel. LABELS let `ctest -L` pick them.
#   POSTGRESQL: the cases whose full name contains "PostgreSql" run against the shared test
#   cluster (testsupport/CMakeLists.txt), whose URL file they find in ZV_TEST_POSTGRESQL_URL_FILE.
function(zv_tests name)
  cmake_parse_arguments(ARG "POSTGRESQL" "" "DEPS;LABELS" ${ARGN})
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  if(NOT ARG_POSTGRESQL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 ${labels})
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_FILTER "-*PostgreSql*"
    PROPERTIES TIMEOUT 120 ${labels})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_FILTER "*PostgreSql*"
    PROPERTIES TIMEOUT 120 ${labels} FIXTURES_REQUIRED postgresql
      ENVIRONMENT "ZV_TEST_POSTGRESQL_URL_FILE=${ZV_POSTGRESQL_TEST_STATE}/url")
endfunction()
