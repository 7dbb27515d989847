# Warnings for every target of ours; third-party headers come in as system includes.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(DORVU_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 at -O3 reports overlapping copies inside std::string whenever a literal is prepended to a
# string ("x" + s): its own inlined replace, which cannot overlap (GCC bug 105651, mended in
# GCC 13). Only that warning, only with that compiler and that optimisation.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release>>:-Wno-restrict>)
endif()

if(DORVU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # GCC 12's flow analysis under the sanitizers reports uninitialised values inside the standard
  # library (std::regex, std::function) that are not there.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

if(DORVU_SANITIZE_THREAD)
  if(DORVU_SANITIZE)
    message(FATAL_ERROR "DORVU_SANITIZE_THREAD and DORVU_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=thread)
endif()

include(CheckLinkerFlag)

# Each function in a section of its own, and executables linked without the sections nothing
# reaches: the test programs take only what they use of each library (a fraction of their size),
# and scripts/check-reachable reads the program's unreached functions off the same link. The
# fuzzers' clang build keeps its own flags.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-ffunction-sections)
  check_linker_flag(CXX "LINKER:--gc-sections" DORVU_LINKER_GC_SECTIONS)
  if(DORVU_LINKER_GC_SECTIONS)
    add_link_options(LINKER:--gc-sections)
  endif()
endif()

# Smaller executables: the relative relocations packed, and the debug sections compressed at link
# time. A sanitizer build links a few hundred megabytes into every test program otherwise, which
# fills small disks; the objects (and so the compiler cache) are unchanged.
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" DORVU_LINKER_PACKS_RELOCS)
if(DORVU_LINKER_PACKS_RELOCS)
  add_link_options(LINKER:-z,pack-relative-relocs)
endif()
check_linker_flag(CXX "LINKER:--compress-debug-sections=zlib" DORVU_LINKER_COMPRESSES_DEBUG)
if(DORVU_LINKER_COMPRESSES_DEBUG)
  add_link_options(LINKER:--compress-debug-sections=zlib)
endif()
# Thin archives: a library refers to its objects instead of holding a second copy of them.
if(CMAKE_AR MATCHES "(^|/)(gcc-)?ar(-[0-9.]+)?$")
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()

# dorvu_add_library(<area> <namespace> SOURCES ...): one library per area, aliased <namespace>::<area>.
function(dorvu_add_library area ns)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(target ${ns}_${area})
  string(REPLACE "/" "_" target "${target}")
  add_library(${target} STATIC ${ARG_SOURCES})
  string(REPLACE "/" "_" alias_area "${area}")
  add_library(${ns}::${alias_area} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set(DORVU_LAST_TARGET ${target} PARENT_SCOPE)
endfunction()

# dorvu_add_test(<name> [SERIAL] LABEL <label>... SOURCES ... LIBS ...): one test executable per
# area. Every label is kept ("audio;pulse" or audio pulse), so that ctest -L finds a test by any.
# SERIAL tests run while no other test does (for tests that keep time with a real clock).
function(dorvu_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "LABEL;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "DORVU_TEST_HOST=1"
    DISCOVERY_TIMEOUT 120)
  # The discovery splits a list given in PROPERTIES, so the labels are set by a script of our
  # own that CTest reads after the discovered tests.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  set(serial "")
  if(ARG_SERIAL)
    set(serial " RUN_SERIAL TRUE")
  endif()
  file(WRITE "${script}"
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABEL}\"${serial})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# dorvu_add_fuzzer(<name> INSTRUMENT <libs>... LIBS <libs>... CORPUS <folder> LABEL <label> [DICT <file>]):
# a libFuzzer target of <name>.cpp in a clang build with DORVU_FUZZ, and a CTest run of 30 s
# labelled fuzz. The seeds in the source folder's <folder> are only read; new inputs go to the
# build tree. A dictionary of the format's words lets mutations reach deeper into it.
function(dorvu_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;LABEL;DICT" "INSTRUMENT;LIBS" ${ARGN})
  if(NOT (DORVU_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    return()
  endif()
  foreach(lib IN LISTS ARG_INSTRUMENT)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endforeach()
  add_executable(${name} ${name}.cpp)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${ARG_CORPUS})
  set(dict)
  if(ARG_DICT)
    set(dict -dict=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT})
  endif()
  add_test(NAME ${name}_run
    COMMAND ${name} -max_total_time=30 -rss_limit_mb=4096 -timeout=10 ${dict}
            ${CMAKE_CURRENT_BINARY_DIR}/${ARG_CORPUS} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  set_tests_properties(${name}_run PROPERTIES LABELS "${ARG_LABEL};fuzz")
endfunction()

# dorvu_view_pictures(<target>...): test executables that draw views to PNG files when
# DORVU_VIEW_PNG_DIR names a folder. scripts/render-views builds and runs every one of them, so a
# new view's pictures need only this line beside its test target.
function(dorvu_view_pictures)
  set_property(GLOBAL APPEND PROPERTY DORVU_VIEW_PICTURE_TARGETS ${ARGN})
endfunction()

# dorvu_discovered_labels(<target> <label>...): the labels of the tests gtest_discover_tests found
# in <target>, for a target made without dorvu_add_test. The discovery flattens a list given in its
# PROPERTIES ("LABELS \"meeting;ui\"" keeps "meeting" and reads "ui" as a property's name), so they
# are set as dorvu_add_test sets them. Call after gtest_discover_tests.
function(dorvu_discovered_labels target)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${script}"
    "foreach(test IN LISTS ${target}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARGN}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
