# lumaxo_module(<folder> [DEPS <libs>...] [PRIVATE_DEPS <libs>...])
# Builds every .cpp of the calling folder (main.cpp excluded) into lumaxo_<folder>.
# A folder without sources yet becomes an interface library so that users can link it.
function(lumaxo_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(target lumaxo_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

# lumaxo_test_folder(<folder> <libs>... [PRINTER_SUITES <gtest filter>])
# One GoogleTest executable per tests/<folder>, from every .cpp in it, linked with
# the shared test helpers (tests/support). The suites named by PRINTER_SUITES print
# on the one test printer and run one at a time: two services started in the same
# second give their jobs the same document name.
function(lumaxo_test_folder name)
  cmake_parse_arguments(T "" "PRINTER_SUITES" "" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${T_UNPARSED_ARGUMENTS} lumaxo_test_support GTest::gtest
    GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    LUMAXO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    LUMAXO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(TARGET lumaxod)
    # Integration tests start the real service binary.
    add_dependencies(${target} lumaxod)
  endif()
  if(T_PRINTER_SUITES)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_PRINTER_SUITES}"
      PROPERTIES TIMEOUT 300 RESOURCE_LOCK test_printer)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_PRINTER_SUITES}"
      PROPERTIES TIMEOUT 300)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
