# orrery_add_module(<name> [FLAT] [DIR <folder>] DEPS <targets...> [TEST_DEPS <targets...>] [PCH <headers...>])
#
# Builds the static library orrery_<name> from src/orrery/<name> (every .cpp below it) and, when
# tests are on, the test executable test_<name> from tests/<name>/*_test.cpp (recursively).
# DIR names the folder below src/orrery and tests/ when it differs from <name> (a nested library
# such as ui/tree); a subfolder holding its own CMakeLists.txt is left to that library.
# FLAT takes the .cpp files lying directly in src/orrery and tests/ instead (the library "core").
# A folder's tests use GoogleTest's main unless tests/<name>/main.cpp exists (widget tests need a
# QApplication); every test runs with QT_QPA_PLATFORM=offscreen.
function(orrery_add_module name)
  cmake_parse_arguments(ARG "FLAT" "DIR" "DEPS;PCH;TEST_DEPS" ${ARGN})
  set(src_root "${PROJECT_SOURCE_DIR}/src/orrery")
  set(test_root "${PROJECT_SOURCE_DIR}/tests")
  set(dir "${name}")
  if(ARG_DIR)
    set(dir "${ARG_DIR}")
  endif()
  if(ARG_FLAT)
    file(GLOB sources CONFIGURE_DEPENDS "${src_root}/*.cpp" "${src_root}/*.h")
    file(GLOB test_sources CONFIGURE_DEPENDS "${test_root}/*_test.cpp")
    set(test_main "${test_root}/main.cpp")
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${src_root}/${dir}/*.cpp" "${src_root}/${dir}/*.h")
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${test_root}/${dir}/*.cpp")
    set(test_main "${test_root}/${dir}/main.cpp")
    # A subfolder with a CMakeLists.txt of its own is a library of its own, with its own tests.
    file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS "${src_root}/${dir}/*/CMakeLists.txt")
    foreach(list_file IN LISTS nested_lists)
      get_filename_component(nested "${list_file}" DIRECTORY)
      file(RELATIVE_PATH nested_rel "${src_root}/${dir}" "${nested}")
      list(FILTER sources EXCLUDE REGEX "^${src_root}/${dir}/${nested_rel}/")
      list(FILTER test_sources EXCLUDE REGEX "^${test_root}/${dir}/${nested_rel}/")
    endforeach()
  endif()

  set(target orrery_${name})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  endif()

  if(ORRERY_BUILD_TESTS AND test_sources)
    set(test_target test_${name})
    add_executable(${test_target} ${test_sources})
    target_link_libraries(${test_target} PRIVATE ${target} orrery_testkit ${ARG_TEST_DEPS}
      GTest::gtest GTest::gmock)
    if(NOT EXISTS "${test_main}")
      target_link_libraries(${test_target} PRIVATE GTest::gtest_main)
    endif()
    target_precompile_headers(${test_target} PRIVATE <gtest/gtest.h> ${ARG_PCH})
    gtest_discover_tests(${test_target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      TEST_PREFIX "${name}.")
  endif()
endfunction()
