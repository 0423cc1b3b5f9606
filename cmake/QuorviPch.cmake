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
