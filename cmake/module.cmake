# vantrel_module(<name> [DEPS <targets>...] [EMBED <namespace> <files>...])
#
# Builds every .cpp of src/<name> into the static library vantrel_<name>.
# Sources are globbed so that adding a file needs no edit here.
function(vantrel_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Platform variants are whole files: foo_windows.cpp on Windows,
  # foo_posix.cpp everywhere else.
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  if(NOT sources)
    # A module whose code has not been written yet.
    add_library(vantrel_${name} INTERFACE)
    target_include_directories(vantrel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vantrel_${name} INTERFACE ${M_DEPS} Threads::Threads)
    return()
  endif()
  add_library(vantrel_${name} STATIC ${sources})
  target_include_directories(vantrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vantrel_${name} PUBLIC ${M_DEPS} Threads::Threads)
endfunction()

# vantrel_module_test(<name> [DEPS <targets>...])
#
# Builds every tests/<name>/*_test.cpp into one GoogleTest binary <name>_test.
function(vantrel_module_test name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*_testutil.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_test ${sources})
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_test PRIVATE vantrel_${name} ${M_DEPS} GTest::gtest GTest::gmock
    GTest::gtest_main)
  # Only the files that name the checkout get its path: a path in the
  # compile line keys the object to one checkout in ccache, and every other
  # file should be shared by all checkouts (CI's fresh clone among them).
  foreach(source ${sources})
    file(STRINGS ${source} names_dir REGEX "VANTREL_(SOURCE|BINARY)_DIR|testdata/fixture\\.h")
    if(names_dir)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
        VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    endif()
  endforeach()
  add_test(NAME ${name} COMMAND ${name}_test)
endfunction()
