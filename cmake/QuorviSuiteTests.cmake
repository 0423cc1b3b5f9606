# quorvi_discover_suites(TARGET [PROPERTIES <name value>...])
# Registers one ctest test per GoogleTest suite of TARGET (Suite.*), found when ctest starts from
# the program's --gtest_list_tests, as gtest_discover_tests(DISCOVERY_MODE PRE_TEST) finds cases.
# A suite's cases run in one process: under the sanitizers a test program's start and exit cost
# some 0.2 CPU-seconds, which a process per case paid over a thousand times. A suite's cases
# already share their fixture and its helpers; a failing case still names itself in the output.
set(QUORVI_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QuorviSuiteTestsImpl.cmake)

function(quorvi_discover_suites target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(tests_file "${base}_tests.cmake")
  # A program that runs under a wrapper of its own (its CROSSCOMPILING_EMULATOR, as
  # gtest_discover_tests honours it) is listed and run through it.
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator "")
  endif()
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${tests_file}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include(\"${QUORVI_SUITE_TESTS_SCRIPT}\")\n"
    "    quorvi_write_suite_tests(\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "      EMULATOR [==[${emulator}]==]\n"
    "      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      PROPERTIES [==[${ARG_PROPERTIES}]==]\n"
    "      OUTPUT [==[${tests_file}]==])\n"
    "  endif()\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
