# Run by ctest (cmake/QuorviSuiteTests.cmake): lists a GoogleTest program's suites and writes a
# ctest file with one test per suite.
function(quorvi_write_suite_tests)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "EXECUTABLE;EMULATOR;WORKING_DIRECTORY;PROPERTIES;OUTPUT" "")
  set(command "")
  foreach(word IN LISTS ARG_EMULATOR ARG_EXECUTABLE)
    string(APPEND command "[==[${word}]==] ")
  endforeach()
  execute_process(COMMAND ${ARG_EMULATOR} "${ARG_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${ARG_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  # A suite's line starts in the first column and ends with its dot (a typed suite's line goes on
  # with "  # TypeParam = ..."); its cases follow, indented.
  set(content "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content
        "add_test([==[${suite}]==] ${command}[==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==]")
      set(properties "${ARG_PROPERTIES}")
      while(properties)
        list(POP_FRONT properties name value)
        string(APPEND content " ${name} [==[${value}]==]")
      endwhile()
      string(APPEND content ")\n")
    endif()
  endforeach()
  if(content STREQUAL "")
    message(FATAL_ERROR "${ARG_EXECUTABLE} lists no tests:\n${listing}")
  endif()
  file(WRITE "${ARG_OUTPUT}" "${content}")
endfunction()
