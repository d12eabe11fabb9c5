# ls_add_test(<name> LABEL <folder> SOURCES ... [LIBS ...] [TSAN] [RESOURCE_LOCK <name>])
# One GoogleTest executable; every case becomes a CTest test labelled with its folder.
# TSAN marks it for the ThreadSanitizer pass of scripts/test.
include(GoogleTest)
find_package(GTest REQUIRED)

define_property(GLOBAL PROPERTY LS_TSAN_TESTS BRIEF_DOCS "tests run under TSan" FULL_DOCS "tests run under TSan")
define_property(GLOBAL PROPERTY LS_FUZZ_TARGETS BRIEF_DOCS "fuzz targets" FULL_DOCS "fuzz targets")

function(ls_add_test name)
  cmake_parse_arguments(T "TSAN;NO_LEAK_CHECK" "LABEL;RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "ls_add_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(labels ${T_LABEL})
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY LS_TSAN_TESTS ${name})
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_NO_LEAK_CHECK)
    list(APPEND props ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  # gtest_discover_tests flattens list-valued properties, so the labels are set by an include file
  # that runs after discovery, on the list of tests it found.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_file}
    "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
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

# ls_add_test_folder(LABEL <folder> LIBS ...)
# Every *Test.cpp in the current folder becomes its own test executable <label>_<File>.
# A file that contains the line "// test-options: tsan" also runs in the ThreadSanitizer pass;
# "// test-options: lock=<name>" serialises it with others holding the same resource.
# "// test-options: noleakcheck" turns LeakSanitizer off for it (for tests whose only leaks are a system
# library's unreachable per-thread blocks; say which in the file).
function(ls_add_test_folder)
  cmake_parse_arguments(F "" "LABEL" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    file(STRINGS ${src} opts REGEX "^// test-options:")
    set(extra "")
    if(opts MATCHES "tsan")
      list(APPEND extra TSAN)
    endif()
    if(opts MATCHES "lock=([A-Za-z0-9_]+)")
      list(APPEND extra RESOURCE_LOCK ${CMAKE_MATCH_1})
    endif()
    if(opts MATCHES "noleakcheck")
      list(APPEND extra NO_LEAK_CHECK)
    endif()
    ls_add_test(${F_LABEL}_${stem} LABEL ${F_LABEL} SOURCES ${src} LIBS ${F_LIBS} ${extra})
  endforeach()
endfunction()
