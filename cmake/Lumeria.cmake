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
# x11 and e2e tests (GTK keeps allocations alive that LeakSanitizer reports); gl tests run
# there with the GL driver's own leaks suppressed (cmake/lsan.supp).

set(LUMERIA_WARNINGS -Wall -Wextra)

if(LUMERIA_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(LUMERIA_FUZZ)
    list(APPEND _san -fsanitize=fuzzer-no-link)
  endif()
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
  # Leaks that are not ours (cmake/lsan.supp); scripts/test.sh sets the same for the build.
  set(LUMERIA_SANITIZER_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
  # The GL driver, loaded for the whole of a gl test so that its allocations stay reachable
  # (unloaded by the display's teardown, they would be reported as leaks nobody can name).
  find_file(LUMERIA_GL_DRIVER swrast_dri.so PATHS /usr/lib/x86_64-linux-gnu/dri /usr/lib64/dri /usr/lib/dri
            NO_DEFAULT_PATH)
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
    foreach(l x11 e2e)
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
  # A temporary directory of the test's own: tests of other builds and other tests running
  # at the same time never meet in it.
  set(_tmp ${CMAKE_CURRENT_BINARY_DIR}/${name}_tmp)
  file(MAKE_DIRECTORY ${_tmp})
  set(env "LUMERIA_NO_DIALOGS=1;MESA_GL_VERSION_OVERRIDE=3.3;MESA_GLSL_VERSION_OVERRIDE=330;LP_NUM_THREADS=2;TMPDIR=${_tmp};TEST_TMPDIR=${_tmp}/")
  if(LUMERIA_SANITIZE)
    list(APPEND env ${LUMERIA_SANITIZER_ENV})
    if("gl" IN_LIST A_LABELS AND LUMERIA_GL_DRIVER)
      list(APPEND env "LD_PRELOAD=${LUMERIA_GL_DRIVER}")
    endif()
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" ENVIRONMENT "${env};${A_ENV}" TIMEOUT 600)
  if("gl" IN_LIST A_LABELS)
    # A GL test that skips has not run: without a driver the fixtures fail, and a skip
    # that slips past them fails here.
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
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

# The layering check (tools/layercheck, table in cmake/Layers.txt). Called once at the end
# of the top CMakeLists.txt, when every target exists: writes what each target links, and
# runs the check at every build over src/ and tools/ and those links. Also a unit test.
function(_lumeria_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _lumeria_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(lumeria_layer_check)
  if(NOT TARGET layercheck)
    return()
  endif()
  _lumeria_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(text "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    elseif(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    if(NOT links)
      set(links "")
    endif()
    string(REGEX REPLACE "\\$<LINK_ONLY:([^>]*)>" "\\1" links "${links}")
    get_target_property(folder ${t} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    string(APPEND text "${t}\t${folder}\t${links}\n")
  endforeach()
  set(links_file ${PROJECT_BINARY_DIR}/layer_links.txt)
  # Rewritten only when it changes, so that an unchanged tree is not checked again.
  file(WRITE ${links_file}.new "${text}")
  configure_file(${links_file}.new ${links_file} COPYONLY)

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.hpp ${PROJECT_SOURCE_DIR}/src/*.cpp
       ${PROJECT_SOURCE_DIR}/src/*.cc ${PROJECT_SOURCE_DIR}/src/*.inl
       ${PROJECT_SOURCE_DIR}/tools/*.h ${PROJECT_SOURCE_DIR}/tools/*.hpp ${PROJECT_SOURCE_DIR}/tools/*.cpp
       ${PROJECT_SOURCE_DIR}/tools/*.cc ${PROJECT_SOURCE_DIR}/tools/*.inl)
  set(table ${PROJECT_SOURCE_DIR}/cmake/Layers.txt)
  set(stamp ${PROJECT_BINARY_DIR}/layering.stamp)
  set(args --table ${table} --root ${PROJECT_SOURCE_DIR} --links ${links_file})
  add_custom_command(OUTPUT ${stamp}
    COMMAND layercheck ${args} --stamp ${stamp}
    DEPENDS layercheck ${table} ${links_file} ${sources}
    COMMENT "Checking the layering"
    VERBATIM)
  add_custom_target(layering ALL DEPENDS ${stamp})
  add_test(NAME layering_check COMMAND layercheck ${args})
  set_tests_properties(layering_check PROPERTIES LABELS unit)
endfunction()
