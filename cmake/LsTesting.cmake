# Test programs. A test folder's *Test.cpp files link into one GoogleTest program; every case is its
# own CTest test, run in a process of its own and labelled with its folder.
#
# ls_add_test_folder(LABEL <folder> LIBS ...)
#   Every *Test.cpp in the current folder is compiled as an object library <label>_<File> (so that a
#   folder's CMakeLists can give one file its own definitions, libraries and dependencies with the
#   target_* commands) and linked into the folder's program, test_<path below tests/>.
#   A file's "// test-options:" line applies to its own cases:
#     tsan          the cases also run in the ThreadSanitizer pass of scripts/test
#     lock=<name>   the cases are serialised with others holding the same resource
#     noleakcheck   LeakSanitizer is off for them (for tests whose only leaks are a system library's
#                   unreachable per-thread blocks; say which in the file)
#   In the ThreadSanitizer configuration a folder's program holds only its tsan files.
# ls_add_test(<name> LABEL <folder> SOURCES ... [LIBS ...] [TSAN] [NO_LEAK_CHECK] [RESOURCE_LOCK <name>])
#   One program of its own, for tests that run it whole as well.
include(GoogleTest)
find_package(GTest REQUIRED)

define_property(GLOBAL PROPERTY LS_TSAN_TESTS BRIEF_DOCS "tests run under TSan" FULL_DOCS "tests run under TSan")
define_property(GLOBAL PROPERTY LS_FUZZ_TARGETS BRIEF_DOCS "fuzz targets" FULL_DOCS "fuzz targets")

set(LS_TEST_TIMEOUT 120)
# Test code is compiled for debugging, not speed: the code under test keeps the build's optimisation
# and the test sources compile in about half the time. Under the sanitizers, whose checks the
# optimiser works through at a high cost, they are not optimised at all (a third less again); the
# checks themselves stay. Test code carries line tables only (stack traces and breakpoints by line;
# the code under test keeps its full debug information): a test file's full debug information, the
# expanded assertion macros' mostly, takes a third of its compile time and two thirds of its object.
set(LS_TEST_CODE_OPTIONS -Og -g1)
if(LS_SANITIZE)
  set(LS_TEST_CODE_OPTIONS -O0 -g1)
endif()
set(LS_TSAN_BUILD OFF)
if(LS_SANITIZE MATCHES "thread")
  set(LS_TSAN_BUILD ON)
endif()

# GoogleTest's main with the per-file listing the discovery below reads.
add_library(ls_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries(ls_test_main PUBLIC GTest::gtest GTest::gmock Threads::Threads)

# One precompiled header for every test source: GoogleTest and the standard library take a fifth of a
# test file's compile time. A file's own definitions and include folders do not stop its use (the
# compiler refuses a header made with a different definition of a macro it has, and then reads the
# headers as text).
option(LS_TEST_PCH "Test sources share a precompiled header of GoogleTest and the standard library" ON)
if(LS_TEST_PCH)
  add_library(ls_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/support/TestPch.cpp)
  target_compile_options(ls_test_pch PRIVATE ${LS_TEST_CODE_OPTIONS})
  target_link_libraries(ls_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(ls_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array>
    <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream> <functional> <limits> <map>
    <memory> <mutex> <optional> <random> <set> <sstream> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)
endif()
function(ls_use_test_pch target)
  if(LS_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM ls_test_pch)
  endif()
endfunction()

# Writes the CTest include that lists a program's cases when ctest starts (after each relink) and
# gives each case the options of the file that defines it. files: list of "<path>|<labels>|<lock>|
# <environment>" rows.
function(ls_discover_tests target)
  cmake_parse_arguments(D "" "" "FILES" ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(rows "")
  foreach(row IN LISTS D_FILES)
    string(APPEND rows "  [==[${row}]==]\n")
  endforeach()
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"set(ls_program [==[$<TARGET_FILE:${target}>]==])
set(ls_list [==[${base}_tests.cmake]==])
set(ls_files
${rows})
if(EXISTS \"\${ls_program}\")
  if(NOT EXISTS \"\${ls_list}\" OR NOT \"\${ls_list}\" IS_NEWER_THAN \"\${ls_program}\" OR
     NOT \"\${ls_list}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"\${ls_list}\" IS_NEWER_THAN [==[${CMAKE_SOURCE_DIR}/cmake/LsTestDiscovery.cmake]==])
    include([==[${CMAKE_SOURCE_DIR}/cmake/LsTestDiscovery.cmake]==])
    ls_write_test_list(PROGRAM \"\${ls_program}\" OUTPUT \"\${ls_list}\" NAME [==[${target}]==]
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] TIMEOUT ${LS_TEST_TIMEOUT}
      CMAKE [==[${CMAKE_COMMAND}]==] FILES \${ls_files})
  endif()
  include(\"\${ls_list}\")
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# Reads a file's "// test-options:" line into <out>_TSAN, <out>_LOCK and <out>_NOLEAK.
function(ls_read_test_options src out)
  file(STRINGS ${src} opts REGEX "^// test-options:")
  set(tsan OFF)
  set(lock "")
  set(noleak OFF)
  if(opts MATCHES "tsan")
    set(tsan ON)
  endif()
  if(opts MATCHES "lock=([A-Za-z0-9_]+)")
    set(lock ${CMAKE_MATCH_1})
  endif()
  if(opts MATCHES "noleakcheck")
    set(noleak ON)
  endif()
  set(${out}_TSAN ${tsan} PARENT_SCOPE)
  set(${out}_LOCK "${lock}" PARENT_SCOPE)
  set(${out}_NOLEAK ${noleak} PARENT_SCOPE)
endfunction()

# One row of ls_discover_tests' FILES.
function(ls_test_file_row out src label tsan lock noleak)
  set(labels ${label})
  if(tsan)
    list(APPEND labels tsan)
  endif()
  string(REPLACE ";" "," labels "${labels}")
  set(env "")
  if(noleak)
    set(env "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
  set(${out} "${src}|${labels}|${lock}|${env}" PARENT_SCOPE)
endfunction()

function(ls_add_test name)
  cmake_parse_arguments(T "TSAN;NO_LEAK_CHECK" "LABEL;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "ls_add_test(${name}) needs a LABEL")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${LS_TEST_CODE_OPTIONS})
  ls_use_test_pch(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ls_test_main)
  if(T_TSAN)
    set_property(GLOBAL APPEND PROPERTY LS_TSAN_TESTS ${name})
  endif()
  set(rows "")
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(path ${src} ABSOLUTE)
    ls_test_file_row(row ${path} ${T_LABEL} "${T_TSAN}" "${T_RESOURCE_LOCK}" "${T_NO_LEAK_CHECK}")
    list(APPEND rows "${row}")
  endforeach()
  ls_discover_tests(${name} FILES ${rows})
endfunction()

function(ls_add_test_folder)
  cmake_parse_arguments(F "" "LABEL" "LIBS" ${ARGN})
  if(NOT F_LABEL)
    message(FATAL_ERROR "ls_add_test_folder needs a LABEL")
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" program "test_${rel}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  set(objects "")
  set(rows "")
  set(has_tsan OFF)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    set(unit ${F_LABEL}_${stem})
    ls_read_test_options(${src} opt)
    add_library(${unit} OBJECT ${src})
    target_compile_options(${unit} PRIVATE ${LS_TEST_CODE_OPTIONS})
    ls_use_test_pch(${unit})
    target_link_libraries(${unit} PRIVATE ${F_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    if(LS_TSAN_BUILD AND NOT opt_TSAN)
      # Not part of the ThreadSanitizer pass: its objects are never built there.
      set_target_properties(${unit} PROPERTIES EXCLUDE_FROM_ALL ON)
      continue()
    endif()
    if(opt_TSAN)
      set(has_tsan ON)
    endif()
    list(APPEND objects ${unit})
    ls_test_file_row(row ${src} ${F_LABEL} ${opt_TSAN} "${opt_LOCK}" ${opt_NOLEAK})
    list(APPEND rows "${row}")
  endforeach()
  if(NOT objects)
    return()
  endif()
  add_executable(${program})
  target_link_libraries(${program} PRIVATE ${objects} ls_test_main)
  if(has_tsan)
    set_property(GLOBAL APPEND PROPERTY LS_TSAN_TESTS ${program})
  endif()
  ls_discover_tests(${program} FILES ${rows})
endfunction()

# ls_add_fuzz(<name> SOURCES ... LIBS ... [CORPUS dir])
# Built only in the fuzz configuration (clang, -fsanitize=fuzzer).
function(ls_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT LS_BUILD_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY LS_FUZZ_TARGETS "${name}|${F_CORPUS}")
endfunction()
