# Shared build helpers.

# Warnings for our own code; CI turns them into errors (our targets only, not third-party code).
set(PELMOR_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(PELMOR_WERROR)
  list(APPEND PELMOR_WARNINGS -Werror)
endif()

if(PELMOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds optimise a little: unoptimised code under the sanitizers runs the targets several
# times slower, and libFuzzer's speed is its depth.
if(PELMOR_FUZZ)
  add_compile_options(-O1)
  # Every library the targets link gives the fuzzer its coverage (edges and comparisons), not
  # only the target's own file: without it the engine cannot tell which inputs reach new code
  # in the reader under test. The fuzzer's runtime is linked into the targets only; other
  # programs of the build take the callbacks from the sanitizer runtime.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
# PELMOR_FUZZ_COVERAGE (with PELMOR_FUZZ): source-based coverage of the targets, for
# fuzz/coverage.sh, which runs each target over its corpus and reports the lines and branches
# reached. A separate build folder keeps these slower programs apart from the fuzzing ones.
option(PELMOR_FUZZ_COVERAGE "Instrument the fuzz build for source-based coverage (clang)" OFF)
if(PELMOR_FUZZ AND PELMOR_FUZZ_COVERAGE)
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
endif()

if(PELMOR_TSAN)
  if(PELMOR_SANITIZE)
    message(FATAL_ERROR "PELMOR_TSAN and PELMOR_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Precompiled headers for the test programs. Most of a test file's compile time goes to parsing
# GoogleTest, the standard library and wxWidgets over and over; two header sets, each compiled
# once, take that off every file. A set's flags must match its users' exactly, so there is one
# without and one with wxWidgets; a test program takes the set that matches the libraries it
# links, decided once every target of the tree exists. With the headers precompiled, GCC 12 no
# longer keeps its flow-based warnings about the standard library's string internals to the
# system headers (they come as false positives from inlined std::string code), so the test
# programs leave those warnings out.
set(PELMOR_PCH_HEADERS <algorithm> <atomic> <cstdint> <cstring> <filesystem> <functional> <map>
  <memory> <mutex> <string> <thread> <vector> <gtest/gtest.h>)
set(PELMOR_PCH_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)

function(pelmor_pch_sets)
  if(NOT PELMOR_PCH OR NOT PELMOR_BUILD_TESTS)
    return()
  endif()
  foreach(wx IN ITEMS "" _wx)
    add_executable(pelmor_pch_test${wx} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
    set_target_properties(pelmor_pch_test${wx} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
    pelmor_test_flags(pelmor_pch_test${wx})
    target_link_libraries(pelmor_pch_test${wx} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
    set(headers ${PELMOR_PCH_HEADERS})
    if(wx)
      target_link_libraries(pelmor_pch_test${wx} PRIVATE pelmor_wx)
      list(APPEND headers <wx/wx.h>)
    endif()
    target_precompile_headers(pelmor_pch_test${wx} PRIVATE ${headers})
  endforeach()
endfunction()

# Sets OUT to TRUE when TARGET links wxWidgets, directly or through its libraries.
function(pelmor_links_wx target out)
  get_property(known GLOBAL PROPERTY PELMOR_WX_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY PELMOR_WX_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(result FALSE)
  if(target STREQUAL "pelmor_wx")
    set(result TRUE)
  else()
    get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${target} LINK_LIBRARIES)
      list(APPEND deps ${own})
    endif()
    foreach(dep IN LISTS deps)
      if(dep AND TARGET ${dep})
        pelmor_links_wx(${dep} dep_wx)
        if(dep_wx)
          set(result TRUE)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY PELMOR_WX_${target} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Gives the test program TARGET the header set that matches it, once the tree is read.
function(pelmor_share_pch target)
  if(PELMOR_PCH)
    # A deferred call reads its variables when it runs: the name goes in as it is now.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL pelmor_apply_pch [[${target}]])")
  endif()
endfunction()

function(pelmor_apply_pch target)
  pelmor_links_wx(${target} wx)
  if(wx)
    target_precompile_headers(${target} REUSE_FROM pelmor_pch_test_wx)
  else()
    target_precompile_headers(${target} REUSE_FROM pelmor_pch_test)
  endif()
endfunction()

# Adds every subfolder of ROOT that has a CMakeLists.txt, in name order; a folder without one is
# searched further down (a folder with one adds its own subfolders).
function(pelmor_add_subdirs root)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${root} ${CMAKE_SOURCE_DIR}/${root}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${root}/${child})
      continue()
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/${root}/${child}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${root}/${child} ${CMAKE_BINARY_DIR}/${root}/${child})
    else()
      pelmor_add_subdirs(${root}/${child})
    endif()
  endforeach()
endfunction()

# pelmor_library(NAME [SOURCES files...] [DEPS libs...])
# A static library of the folder's *.cpp files (or the SOURCES given). Headers are included
# from the repository root, e.g. #include "platform/com/hresult.h".
function(pelmor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${PELMOR_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# pelmor_plugin(NAME SHELL lib [SOURCES files...] [DEPS libs...] [ORIGIN_RPATH] [DESCRIBED])
# A plug-in: its code as the static library NAME_core (hidden visibility; linked by the tests, the
# fuzz targets and the benchmarks) and NAME itself, a shared object in the program folder made of
# the folder's PluginMain.cpp and the SHELL library, exporting only DllGetClassObject.
# ORIGIN_RPATH lets it find shared libraries next to it; DESCRIBED marks a plug-in that the shipped
# description names (see pelmor_needs_description).
function(pelmor_plugin name)
  cmake_parse_arguments(ARG "ORIGIN_RPATH;DESCRIBED" "SHELL" "SOURCES;DEPS" ${ARGN})
  pelmor_library(${name}_core SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  target_compile_options(${name}_core PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  # The module's version block, which the plug-in version list reads as the host's and the core
  # module's.
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}Version.cpp)
  set(version "${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, 0")
  file(WRITE ${stamp}.in
    "#include \"application/winapp/foundation/ui/VersionStamp.h\"\n"
    "PELMOR_VERSION_STAMP(\"${version}\", \"${version}\", \"Pelmor plug-in ${name}\")\n")
  configure_file(${stamp}.in ${stamp} COPYONLY)
  add_library(${name} MODULE PluginMain.cpp ${stamp})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PELMOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_SHELL} ${name}_core)
  set_target_properties(${name} PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${PELMOR_BIN_DIR})
  if(ARG_ORIGIN_RPATH)
    set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  endif()
  if(ARG_DESCRIBED)
    set_property(GLOBAL APPEND PROPERTY PELMOR_DESCRIBED_PLUGINS ${name})
  endif()
endfunction()

# pelmor_needs_description(targets...): these programs read the shipped description of the program
# folder and the plug-ins it names; both are built before them.
function(pelmor_needs_description)
  get_property(needed GLOBAL PROPERTY PELMOR_DESCRIBED_PLUGINS)
  if(TARGET pelmor_data)
    list(APPEND needed pelmor_data)
  endif()
  foreach(target ${ARGN})
    if(TARGET ${target} AND needed)
      add_dependencies(${target} ${needed})
    endif()
  endforeach()
endfunction()

# The compile flags of a test program.
function(pelmor_test_flags name)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  # Test code is compiled with -O1 in release builds: the code under test keeps its -O2, and the
  # assertion-heavy test bodies build about a third faster.
  target_compile_options(${name} PRIVATE ${PELMOR_WARNINGS} $<$<CONFIG:Release>:-O1>)
  if(PELMOR_PCH)
    target_compile_options(${name} PRIVATE ${PELMOR_PCH_WARNINGS})
  endif()
  target_compile_definitions(${name} PRIVATE
    PELMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PELMOR_BIN_DIR="${PELMOR_BIN_DIR}"
    PELMOR_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp" PELMOR_CAPTURES_DIR="${PELMOR_CAPTURES_DIR}")
endfunction()

# pelmor_test(NAME [SOURCES files...] [DEPS libs...] [DISPLAY [SCREEN]] [THREADS] [SLOW gtest-filter]
#             [TIMEOUT seconds] [COST seconds])
# A GoogleTest program of the folder's *_test.cpp files (or the SOURCES given), registered with
# CTest as one test that runs the whole program (see pelmor_register_gtest). DISPLAY marks suites that open windows (run under Xvfb), THREADS suites that start threads (the
# ThreadSanitizer and stress runs select them); SLOW names the tests (a gtest filter such as
# "A.*:B.C") that run through a million items or more: they are registered apart, as NAME_slow.
# SCREEN marks display suites that read pixels back from the screen or need the keyboard focus:
# each runs on a virtual display of its own (as the real-program runs do), so no other test's
# window lies over theirs or takes the focus, and they go beside the other tests (ctest starts a
# test that must run alone only once nothing else runs: they all came last, one after the other,
# on an otherwise idle machine); without Xvfb they run alone. TIMEOUT bounds
# one registered test (default 1200 seconds: a whole program on a loaded two-core machine). COST
# gives a program that runs far longer than most its length in seconds on eight cores, so that
# ctest starts it among the first (see pelmor_program_run).
function(pelmor_test name)
  cmake_parse_arguments(ARG "DISPLAY;SCREEN;THREADS" "TIMEOUT;SLOW;COST" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()  # a suite without test files yet
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1200)
  endif()
  if(PELMOR_TSAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")  # ThreadSanitizer runs several times slower
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  pelmor_test_flags(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  pelmor_share_pch(${name})
  # The test files of a program are compiled a few at a time: each compiler run spends seconds
  # loading the shared precompiled header before it reads a line of the test itself.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${PELMOR_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  if(PELMOR_UNITY_TESTS)
    # In a combined compiler run every test file is an included file, and a fixture in an unnamed
    # namespace would count as a header's type with internal linkage.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    # Files whose file-local helpers share their names with a neighbour's are compiled alone.
    foreach(source ${ARG_SOURCES})
      get_filename_component(path ${source} ABSOLUTE)
      file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${path})
      if(path IN_LIST PELMOR_UNITY_ALONE)
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  # One label per test, its kinds joined by '-' ("unit", "display-threads", "unit-slow"): ctest's
  # -L and -LE take regular expressions, so `-L threads` or `-LE slow` select by any kind.
  set(label unit)
  if(ARG_DISPLAY)
    set(label display)
  endif()
  if(ARG_THREADS)
    string(APPEND label -threads)
    set_property(GLOBAL APPEND PROPERTY PELMOR_THREAD_TESTS ${name})
  endif()
  set(serial OFF)
  if(ARG_SCREEN)
    set(serial ON)
  endif()
  if(ARG_SLOW)
    pelmor_register_gtest(${name} ${name} "-${ARG_SLOW}" ${label} ${serial} ${ARG_TIMEOUT})
    pelmor_register_gtest(${name} ${name}_slow "${ARG_SLOW}" ${label}-slow ${serial} ${ARG_TIMEOUT})
  else()
    pelmor_register_gtest(${name} ${name} "" ${label} ${serial} ${ARG_TIMEOUT})
  endif()
  if(ARG_COST AND NOT PELMOR_TEST_PER_CASE)
    set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()

# Registers the cases of the test program TARGET that FILTER selects (all when empty) as the
# CTest test NAME. The cases run in one process, not one process per case: starting a program
# (most start the toolkit) for each of 1,500 cases cost more than many of the cases themselves.
# --gtest_brief prints only the cases that fail (with their messages) and the totals, so a
# failing test names its failing cases in a few lines. PELMOR_TEST_PER_CASE=ON registers every
# case as a test of its own instead (to select or repeat single cases with ctest -R).
find_program(PELMOR_XVFB Xvfb)
function(pelmor_register_gtest target name filter label serial timeout)
  if(PELMOR_TEST_PER_CASE)
    set(discover_filter)
    if(filter)
      set(discover_filter TEST_FILTER "${filter}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${discover_filter}
      PROPERTIES TIMEOUT ${timeout} LABELS ${label} RUN_SERIAL ${serial})
    return()
  endif()
  set(args --gtest_brief=1)
  if(filter)
    list(APPEND args "--gtest_filter=${filter}")
  endif()
  set(command ${target} ${args})
  if(serial AND PELMOR_XVFB)
    set(command ${CMAKE_SOURCE_DIR}/tests/support/program/own_display.sh $<TARGET_FILE:${target}> ${args})
    set(serial OFF)
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS ${label} RUN_SERIAL ${serial})
endfunction()

# pelmor_wm_test(name target [FILTER pattern] [PROPERTIES props...]): the window test program
# `target` (its cases matching FILTER) run again under a window manager, on a display of its own;
# a case that needs the manager skips itself without one.
function(pelmor_wm_test name target)
  cmake_parse_arguments(ARG "" "FILTER" "PROPERTIES" ${ARGN})
  if(NOT PELMOR_XVFB OR NOT TARGET ${target})
    return()
  endif()
  set(args --gtest_brief=1)
  if(ARG_FILTER)
    list(APPEND args "--gtest_filter=${ARG_FILTER}")
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/program/own_display.sh
            ${CMAKE_SOURCE_DIR}/tests/support/program/with_wm.sh $<TARGET_FILE:${target}> ${args})
  set_tests_properties(${name} PROPERTIES LABELS display SKIP_RETURN_CODE 77 TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()

# pelmor_program_run(NAME TIMEOUT seconds [COST seconds] COMMAND args... [PROPERTIES props...]): a run
# of the built program driven through its windows, on a virtual display of its own. Runs go side
# by side, each counted as two processors (the program, its worker threads and the driver): on two
# cores one runs at a time and alone, on eight four share the machine. An exit code of 77 means
# skipped.
# COST is the run's length in seconds on eight cores, measured, for a run longer than most; the
# others count as PELMOR_RUN_SECONDS. A build folder that has not run the suite yet (a fresh clone,
# CI) has no measured times of its own, and ctest starts the tests in the order of their costs:
# the longest first, then the other runs, then the test programs (no cost), so the longest work
# does not come last. Once it has run, ctest orders by the times it measured itself.
set(PELMOR_RUN_SECONDS 30)
function(pelmor_program_run name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "COMMAND;PROPERTIES" ${ARGN})
  if(NOT ARG_COST)
    set(ARG_COST ${PELMOR_RUN_SECONDS})
  endif()
  if(PELMOR_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")  # as scripts/asan.sh scales each step of a run
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/program/own_display.sh ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS display SKIP_RETURN_CODE 77 TIMEOUT ${ARG_TIMEOUT} PROCESSORS 2
                                          COST ${ARG_COST} ${ARG_PROPERTIES})
endfunction()

# pelmor_bench(NAME SOURCES files... [DEPS libs...]): a Google Benchmark program in bench/ of the
# build folder. Benchmarks are built on request only (by name, by the target `benchmarks`, or by
# scripts/bench.sh), not by a plain build: the test run does not need them.
function(pelmor_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PELMOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# pelmor_fuzz(NAME SOURCES files... [DEPS libs...] [INPUTS paths...]): a libFuzzer target in fuzz/
# of the build folder (fuzz preset; clang only). Builds with tests also get NAME_replay, the
# target's entry run once over each kept input without the fuzzing engine, registered as the
# test fuzz_replay_NAME: the INPUTS given, else the folder's kept corpus (corpus/, or corpus-<x>/
# for a target <folder>_<x>_fuzz) and seeds/ (a file or a folder of files each).
function(pelmor_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INPUTS" ${ARGN})
  if(PELMOR_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/FuzzOptions.cpp)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${PELMOR_WARNINGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
  endif()
  if(PELMOR_BUILD_TESTS)
    if(NOT ARG_INPUTS)
      # The target named after its folder keeps corpus/, another one <folder>_<x>_fuzz corpus-<x>/.
      get_filename_component(here ${CMAKE_CURRENT_SOURCE_DIR} NAME)
      string(REGEX REPLACE "_fuzz$" "" short ${name})
      set(kept corpus)
      if(NOT short STREQUAL here)
        string(REGEX REPLACE "^${here}_" "" suffix ${short})
        set(kept corpus-${suffix})
      endif()
      foreach(folder ${kept} seeds)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
          list(APPEND ARG_INPUTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
        endif()
      endforeach()
    endif()
    # The replay driver is the same for every target: compiled once, linked into each.
    if(NOT TARGET pelmor_fuzz_replay_main)
      add_library(pelmor_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/FuzzReplay.cpp)
      target_compile_options(pelmor_fuzz_replay_main PRIVATE ${PELMOR_WARNINGS})
    endif()
    add_executable(${name}_replay ${ARG_SOURCES})
    set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${name}_replay PRIVATE ${PELMOR_WARNINGS})
    target_link_libraries(${name}_replay PRIVATE pelmor_fuzz_replay_main ${ARG_DEPS} Threads::Threads)
    if(ARG_INPUTS)
      add_test(NAME fuzz_replay_${name} COMMAND ${name}_replay ${ARG_INPUTS})
      set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS unit TIMEOUT 300)
    endif()
  endif()
endfunction()
