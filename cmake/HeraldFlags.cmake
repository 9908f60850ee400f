# Warnings and sanitizers go on our own targets only, through one INTERFACE target, so that
# third-party headers and generated code keep their own flags.
add_library(herald_build_flags INTERFACE)
target_compile_options(herald_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(HERALD_WERROR)
  target_compile_options(herald_build_flags INTERFACE -Werror)
endif()

if(HERALD_SANITIZE)
  add_compile_options(-fsanitize=${HERALD_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${HERALD_SANITIZE})
endif()

# One test executable per test source, each test case discovered into its own CTest entry so that
# detached threads of one case can never leak into the next.
function(herald_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT HERALD_BUILD_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} herald_build_flags GTest::gtest GTest::gmock GTest::gtest_main)
  set(_labels ${T_LABELS})
  if(NOT _labels)
    set(_labels unit)
  endif()
  # The environment that the program's launcher sets before any thread starts, for the tests that build the OCR
  # engines: the engines do not set it themselves, since setenv is not safe once threads run.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${_labels}" ENVIRONMENT "ORT_DISABLE_TELEMETRY=1;OMP_THREAD_LIMIT=1")
endfunction()
