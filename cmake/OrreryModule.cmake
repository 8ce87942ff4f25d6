# orrery_add_module(<folder> DEPS <targets...> [TEST_DEPS <targets...>] [PCH <headers...>]
#                   [SUBFOLDERS <folders...>] [WIDGET_TESTS])
#
# Builds the static library orrery_<id> from the .cpp and .h files lying directly in
# src/orrery/<folder> and in the listed SUBFOLDERS of it (which belong to the same library), where
# <id> is the folder with "/" written as "_" (ui/tree gives orrery_ui_tree). A folder may itself lie
# inside another module's folder and declare its own library in its own CMakeLists.txt (the widget
# libraries ui/tree, ui/report, ...): the outer module takes only the subfolders it lists, and a
# listed subfolder holding a CMakeLists.txt stops the configuration. When tests are on, test_<id>
# is built the same way from tests/<folder> (files named *.cpp); it uses GoogleTest's main, or with
# WIDGET_TESTS the shared main that holds one QApplication, unless tests/<folder>/main.cpp exists
# (a test program with an application object of its own), and every test runs with
# QT_QPA_PLATFORM=offscreen under the name prefix "<id>.".
#
# The module map: modules are declared lowest first (src/orrery/CMakeLists.txt), and a library may
# link only the libraries below it. A DEPS entry naming an orrery library that is not declared yet
# (the module itself, one above it, or no module at all) stops the configuration. The same order
# drives the include check (cmake/CheckLayers.cmake): no source file includes a header of a module
# above its own.
function(orrery_add_module folder)
  cmake_parse_arguments(ARG "FLAT;WIDGET_TESTS" "" "DEPS;PCH;TEST_DEPS;SUBFOLDERS" ${ARGN})
  set(src_root "${PROJECT_SOURCE_DIR}/src/orrery/${folder}")
  set(test_root "${PROJECT_SOURCE_DIR}/tests/${folder}")
  if(ARG_FLAT)  # the modules lying directly in src/orrery, until they have moved into layers
    set(src_root "${PROJECT_SOURCE_DIR}/src/orrery")
    set(test_root "${PROJECT_SOURCE_DIR}/tests")
  endif()
  string(REPLACE "/" "_" id "${folder}")
  set(target orrery_${id})

  orrery_check_module_deps(${target} ${ARG_DEPS})

  set(sources)
  set(test_sources)
  foreach(dir IN LISTS ARG_SUBFOLDERS)
    if(EXISTS "${src_root}/${dir}/CMakeLists.txt")
      message(FATAL_ERROR
        "${target}: the subfolder ${folder}/${dir} declares a library of its own; "
        "list it in src/orrery/CMakeLists.txt instead of in SUBFOLDERS.")
    endif()
  endforeach()
  foreach(dir IN ITEMS "." LISTS ARG_SUBFOLDERS)
    file(GLOB found CONFIGURE_DEPENDS "${src_root}/${dir}/*.cpp" "${src_root}/${dir}/*.h")
    list(APPEND sources ${found})
    file(GLOB found CONFIGURE_DEPENDS "${test_root}/${dir}/*.cpp")
    list(APPEND test_sources ${found})
  endforeach()

  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  endif()

  set_property(GLOBAL APPEND PROPERTY ORRERY_MODULES "${folder}")
  set_property(GLOBAL APPEND PROPERTY ORRERY_MODULE_TARGETS "${target}")
  string(REPLACE ";" "|" owned "${ARG_SUBFOLDERS}")
  set_property(GLOBAL APPEND PROPERTY ORRERY_MODULE_SUBFOLDERS "${folder}:${owned}")

  if(ORRERY_BUILD_TESTS AND test_sources)
    set(test_target test_${id})
    add_executable(${test_target} ${test_sources})
    target_link_libraries(${test_target} PRIVATE ${target} orrery_testkit ${ARG_TEST_DEPS}
      GTest::gtest GTest::gmock)
    if(NOT EXISTS "${test_root}/main.cpp")
      if(ARG_WIDGET_TESTS)
        target_link_libraries(${test_target} PRIVATE orrery_widget_test_main)
      else()
        target_link_libraries(${test_target} PRIVATE GTest::gtest_main)
      endif()
    endif()
    target_precompile_headers(${test_target} PRIVATE <gtest/gtest.h> ${ARG_PCH})
    gtest_discover_tests(${test_target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      TEST_PREFIX "${id}.")
  endif()
endfunction()

# Stops the configuration when `target` would link an orrery library that is not below it: every
# orrery_* entry of the list must be a module declared before it.
function(orrery_check_module_deps target)
  if(NOT ORRERY_CHECK_LAYERS)
    return()
  endif()
  get_property(below GLOBAL PROPERTY ORRERY_MODULE_TARGETS)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^orrery_" AND NOT dep IN_LIST below)
      message(FATAL_ERROR
        "${target} links ${dep}, which is not below it in the module map (ARCHITECTURE.md): "
        "a library links only the libraries declared before it in src/orrery/CMakeLists.txt.")
    endif()
  endforeach()
endfunction()

# Adds the test that scans every source and test file for an include pointing up the module map.
function(orrery_add_layer_check)
  if(NOT ORRERY_BUILD_TESTS)
    return()
  endif()
  get_property(modules GLOBAL PROPERTY ORRERY_MODULES)
  get_property(subfolders GLOBAL PROPERTY ORRERY_MODULE_SUBFOLDERS)
  string(REPLACE ";" "," modules_arg "${modules}")
  string(REPLACE ";" "," subfolders_arg "${subfolders}")
  add_test(NAME layers.IncludesFollowTheModuleMap
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DMODULES=${modules_arg}"
            "-DSUBFOLDERS=${subfolders_arg}" -P "${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake")
endfunction()
