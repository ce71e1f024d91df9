# Build helpers shared by every folder.
#
#   lumeria_library(NAME SOURCES... [DEPS libs...] [PRIVATE_DEPS libs...])
#   lumeria_program(NAME SOURCES... [DEPS libs...])
#   lumeria_test(NAME SOURCES... [DEPS libs...] [LABELS labels...] [ENV VAR=VALUE...])
#   lumeria_fuzz(NAME SOURCES... [DEPS libs...] [CORPUS dir])
#   lumeria_bench(NAME SOURCES... [DEPS libs...])
#
# Test labels: "unit" (default), "gl" (needs an OpenGL context), "x11" (needs a display,
# wrapped in xvfb-run), "e2e" (runs a built program), "fuzz". The sanitizer build skips
# gl, x11 and e2e tests: Mesa and GTK keep allocations alive that LeakSanitizer reports.

set(LUMERIA_WARNINGS -Wall -Wextra)

if(LUMERIA_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(LUMERIA_FUZZ)
    list(APPEND _san -fsanitize=fuzzer-no-link)
  endif()
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
endif()

# Extra build output: generated files and test data live under the build tree.
set(LUMERIA_TEST_DATA ${PROJECT_SOURCE_DIR}/tests/fixtures)

function(lumeria_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${LUMERIA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(lumeria_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(LUMERIA_SANITIZE)
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  else()
    add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${LUMERIA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  # Every program lands in build/bin so the launcher finds the demo beside itself.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

function(lumeria_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(LUMERIA_SANITIZE)
    foreach(l gl x11 e2e)
      if(l IN_LIST A_LABELS)
        return()
      endif()
    endforeach()
  endif()
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${LUMERIA_WARNINGS})
  target_compile_definitions(${name} PRIVATE
      LUMERIA_TEST_DATA="${LUMERIA_TEST_DATA}"
      LUMERIA_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
      LUMERIA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if("x11" IN_LIST A_LABELS)
    add_test(NAME ${name}
             COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}"
      ENVIRONMENT "LUMERIA_NO_DIALOGS=1;MESA_GL_VERSION_OVERRIDE=3.3;MESA_GLSL_VERSION_OVERRIDE=330;LP_NUM_THREADS=2;${A_ENV}"
      TIMEOUT 600)
  if("x11" IN_LIST A_LABELS)
    # xvfb-run -a races for a display number when two start at once.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK xvfb)
  endif()
endfunction()

function(lumeria_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT LUMERIA_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${LUMERIA_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(seeds "")
  if(A_CORPUS)
    set(seeds ${A_CORPUS})
  endif()
  add_test(NAME ${name}
           COMMAND sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${LUMERIA_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=4096 '${work}' ${seeds}")
  set_tests_properties(${name} PROPERTIES LABELS fuzz ENVIRONMENT "LUMERIA_NO_DIALOGS=1" TIMEOUT 600)
endfunction()

function(lumeria_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(LUMERIA_SANITIZE OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${LUMERIA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
