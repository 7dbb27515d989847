# Warnings for every target of ours; third-party headers come in as system includes.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(DORVU_WERROR)
  add_compile_options(-Werror)
endif()

if(DORVU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # GCC 12's flow analysis under the sanitizers reports uninitialised values inside the standard
  # library (std::regex, std::function) that are not there.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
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

# dorvu_add_test(<name> LABEL <label> SOURCES ... LIBS ...): one test executable per area.
function(dorvu_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "DORVU_TEST_HOST=1"
    DISCOVERY_TIMEOUT 120)
endfunction()
