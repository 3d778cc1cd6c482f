# cmicdma_add_test_suite(NAME <binary> [PREFIX <prefix>] [PRETTY_VALUES]
#                        SOURCES <file>... [LIBRARIES <target>...] [INCLUDES <dir>...]
#                        [DEFINITIONS <NAME=value>...] [RUNS <target>...])
#
# One GoogleTest binary and its CTest cases, the same way for every test folder: <binary> built
# from SOURCES with the project's warnings, linked with GTest::gtest_main and LIBRARIES, its
# cases found when they run (DISCOVERY_MODE PRE_TEST, so a build never runs a test binary) and
# named "<prefix>.<Suite>.<Case>" (PREFIX defaults to NAME less its "_tests"). INCLUDES and
# DEFINITIONS are private to the binary. RUNS names programs the tests run: the binary depends on
# them, so that building it builds them. A binary that links the library through the test kit or
# the static libraries links libcmicdma_dev.so (CMICDMA_DEVELOPER_LIBRARY), which lets a test
# undo what the library has learnt for the process (chipham/DmaWindowTesting.h). A parameterised case is named as GoogleTest names it
# ("Suite/Case/fe1600" from the suite's name generator); PRETTY_VALUES names it by the
# parameter's printed value instead, for suites whose cases have no names of their own.
function(cmicdma_add_test_suite)
  cmake_parse_arguments(PARSE_ARGV 0 arg "PRETTY_VALUES" "NAME;PREFIX"
    "SOURCES;LIBRARIES;INCLUDES;DEFINITIONS;RUNS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cmicdma_add_test_suite: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "cmicdma_add_test_suite: NAME and SOURCES are required")
  endif()
  if(NOT arg_PREFIX)
    string(REGEX REPLACE "_tests$" "" arg_PREFIX ${arg_NAME})
  endif()

  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBRARIES} GTest::gtest_main cmicdma_warnings)
  set_target_properties(${arg_NAME} PROPERTIES CMICDMA_DEVELOPER_LIBRARY ON)
  if(arg_INCLUDES)
    target_include_directories(${arg_NAME} PRIVATE ${arg_INCLUDES})
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${arg_NAME} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_RUNS)
    add_dependencies(${arg_NAME} ${arg_RUNS})
  endif()

  set(pretty NO_PRETTY_VALUES)
  if(arg_PRETTY_VALUES)
    set(pretty "")
  endif()
  gtest_discover_tests(${arg_NAME} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${arg_PREFIX}." ${pretty})
endfunction()
