# Precompiled headers. The C++23 standard library and GoogleTest make up most of what each
# translation unit parses (over 100,000 lines for a small test file); they are parsed once into a
# few shared precompiled headers instead. QUORVI_PCH=OFF builds without them.
#
# A precompiled header serves only translation units compiled with the same code-generation flags
# (-fPIC for libraries, -fPIE for programs) and with every macro its maker had defined, defined the
# same way. So there is one maker for each kind of target: libraries, programs, and test programs
# (which add GoogleTest and Asio). The makers define nothing of their own beyond what every target
# of their kind gets: the project-wide ones and, for test programs, GoogleTest's and Asio's.
option(QUORVI_PCH "Precompile the common headers" ON)

if(QUORVI_PCH)
  set(quorvi_pch_common ${PROJECT_SOURCE_DIR}/cmake/pch/Common.hpp)
  add_library(quorvi_pch_library OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/Maker.cpp)
  target_precompile_headers(quorvi_pch_library PRIVATE ${quorvi_pch_common})
  # The makers for programs compile as programs do (-fPIE) but link nothing.
  add_library(quorvi_pch_program OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/Maker.cpp)
  set_target_properties(quorvi_pch_program PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(quorvi_pch_program PRIVATE -fPIE)
  target_precompile_headers(quorvi_pch_program PRIVATE ${quorvi_pch_common})
  if(QUORVI_BUILD_TESTS)
    add_library(quorvi_pch_test_program OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/Maker.cpp)
    set_target_properties(quorvi_pch_test_program PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(quorvi_pch_test_program PRIVATE -fPIE ${QUORVI_TEST_PROGRAM_OPTIONS})
    # With Asio's configuration, which every test program gets (quorvi_unit_test).
    target_link_libraries(quorvi_pch_test_program PRIVATE GTest::gtest GTest::gmock)
    target_compile_definitions(quorvi_pch_test_program PRIVATE $<TARGET_PROPERTY:quorvi_asio,INTERFACE_COMPILE_DEFINITIONS>)
    target_precompile_headers(quorvi_pch_test_program PRIVATE ${quorvi_pch_common}
      ${PROJECT_SOURCE_DIR}/cmake/pch/Tests.hpp)
  endif()
endif()

# quorvi_precompile_qt(TARGETS <targets...> [TESTS|OWN]): the targets link Qt, which compiles them
# with -fPIC and _REENTRANT (and the application adds QT_NO_KEYWORDS): they take precompiled
# headers of their own, with the common Qt headers, made once for those that link Qt Core, Gui and
# DBus and threads, and once more for such test programs (TESTS). A target whose Qt modules differ
# makes its own (OWN): a precompiled header serves only compilations with its macros. Call before
# quorvi_precompile_directory(), which leaves them alone.
function(quorvi_precompile_qt)
  cmake_parse_arguments(ARG "TESTS;OWN" "" "TARGETS" ${ARGN})
  if(NOT QUORVI_PCH)
    return()
  endif()
  set(maker quorvi_pch_qt)
  set(headers ${PROJECT_SOURCE_DIR}/cmake/pch/Common.hpp ${PROJECT_SOURCE_DIR}/cmake/pch/Qt.hpp)
  if(ARG_OWN)
    foreach(target ${ARG_TARGETS})
      target_precompile_headers(${target} PRIVATE ${headers})
    endforeach()
    return()
  endif()
  if(ARG_TESTS)
    set(maker quorvi_pch_qt_test_program)
    list(APPEND headers ${PROJECT_SOURCE_DIR}/cmake/pch/Tests.hpp)
  endif()
  if(NOT TARGET ${maker})
    add_library(${maker} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/Maker.cpp)
    set_target_properties(${maker} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${maker} PRIVATE Qt6::Core Qt6::Gui Qt6::DBus Threads::Threads)
    target_compile_definitions(${maker} PRIVATE QT_NO_KEYWORDS)
    # GLib's compile flags (through the Secret Service and D-Bus libraries) bring -pthread, which
    # defines _REENTRANT; every target of this kind gets it (below), so the maker has it too.
    target_compile_options(${maker} PRIVATE -pthread)
    if(ARG_TESTS)
      target_compile_options(${maker} PRIVATE ${QUORVI_TEST_PROGRAM_OPTIONS})
      target_link_libraries(${maker} PRIVATE GTest::gtest GTest::gmock)
      # Asio's configuration, which every test program gets (quorvi_unit_test).
      target_compile_definitions(${maker} PRIVATE $<TARGET_PROPERTY:quorvi_asio,INTERFACE_COMPILE_DEFINITIONS>)
    endif()
    target_precompile_headers(${maker} PRIVATE ${headers})
  endif()
  foreach(target ${ARG_TARGETS})
    target_precompile_headers(${target} REUSE_FROM ${maker})
    target_compile_options(${target} PRIVATE -pthread)
  endforeach()
endfunction()

# quorvi_precompile_directory(): every C++ target of the current directory takes the precompiled
# headers of its kind. A target with hidden symbols gets its own (visibility is part of what a
# precompiled header fixes). Called at the end of each directory's list file.
function(quorvi_precompile_directory)
  if(NOT QUORVI_PCH)
    return()
  endif()
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "^quorvi_pch_")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(reuse OR own)
      continue()
    endif()
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(visibility)
      target_precompile_headers(${target} PRIVATE ${quorvi_pch_common})
    elseif(NOT type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM quorvi_pch_library)
    elseif(links AND "GTest::gtest" IN_LIST links)
      target_precompile_headers(${target} REUSE_FROM quorvi_pch_test_program)
    else()
      target_precompile_headers(${target} REUSE_FROM quorvi_pch_program)
    endif()
  endforeach()
endfunction()
