include(QuorviSuiteTests)

option(QUORVI_UNITY_BUILD "Compile each library's and test program's files in batches (unity build)" ON)

# quorvi_unity_batches(TARGET): the target's files compile in batches of 8. Most files of a library
# or test program instantiate the same templates (Asio's coroutines, Beast, GoogleTest, the
# standard library): a batch instantiates and optimises them once. (A batch is one file to GCC,
# which then takes a file's local types for a header's and warns that they have no linkage.)
# A file whose file-local names clash with another file's of its target compiles on its own:
# set_source_files_properties(... PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON) in the list file.
function(quorvi_unity_batches name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QUORVI_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
  if(QUORVI_UNITY_BUILD)
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# quorvi_library(NAME DIR <dir> [DEPS <targets...>])
# One static library per subsystem folder; every .cpp below the folder is part of it.
function(quorvi_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    quorvi_unity_batches(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A folder of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()


# quorvi_unit_test(NAME DIR <dir> [DEPS <targets...>] [SERIAL])
# One GoogleTest program per test folder; every .cpp below the folder is part of it. SERIAL: its
# tests are heavy and run alone (RUN_SERIAL).
function(quorvi_unit_test name)
  cmake_parse_arguments(ARG "SERIAL" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  quorvi_unity_batches(${name})
  target_compile_options(${name} PRIVATE ${QUORVI_TEST_PROGRAM_OPTIONS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # quorvi_test_isolation (tests/support/TestIsolation.cpp) empties the STUN server list and points
  # the coordination service at QUORVI_TEST_COORD_URL inside the program itself: the properties of
  # discovered tests carry one value per property only, and the program is isolated when run by
  # hand as well.
  # quorvi_asio also for a program that uses no Asio itself: the test programs' precompiled header
  # includes Asio, made with its configuration, and its statics need the compiled part.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvi_asio quorvi_test_isolation GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUORVI_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORVI_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(serial)
  if(ARG_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  # Each suite carries its program's name as its label.
  quorvi_discover_suites(${name}
    PROPERTIES ENVIRONMENT "QUORVI_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS ${name} ${serial})
endfunction()

# Every test reaches the coordination service at a closed port on loopback unless it names its
# own service, so a test that forgets its URL sends nothing outside the machine.
set(QUORVI_TEST_COORD_URL "https://127.0.0.1:1")
set(QUORVI_TEST_COORD_URL_ENV "QUORVI_COORD_URL=set:${QUORVI_TEST_COORD_URL}")
# And no public relay: the peer-to-peer endpoint's public preset is empty in every test.
set(QUORVI_TEST_PUBLIC_RELAYS_ENV "QUORVI_PUBLIC_RELAYS=set:")

# quorvi_isolate_tests(): gives the tests that the current directory registered with add_test the
# same environment; called at the end of each directory's list file.
function(quorvi_isolate_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "QUORVI_STUN_SERVERS=set:" "${QUORVI_TEST_COORD_URL_ENV}"
                 "${QUORVI_TEST_PUBLIC_RELAYS_ENV}")
  endforeach()
endfunction()
