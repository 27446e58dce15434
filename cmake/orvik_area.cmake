# Helpers for the per-area CMakeLists: a library from every .cc in a folder,
# one GoogleTest executable per *_test.cc file, and the labels of a folder's
# tests (`ctest -L`; a single test gets one with
# set_property(TEST ... APPEND PROPERTY LABELS ...)).

# orvik_area_library(<target> [LIBS ...]): every .cc file in the calling folder.
function(orvik_area_library target)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${A_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${A_LIBS})
  endif()
endfunction()

# orvik_area_tests(<prefix> [DIR <folder>] LIBS ...): one executable and test
# set per *_test.cc in the calling folder (or in DIR, relative to it).
# Their tests carry the label `unit`, and also `tsan` (run once more under
# ThreadSanitizer, scripts/sanitize.sh) when the list ORVIK_TSAN_TESTS, set in
# the calling folder or one above it, names the executable.
function(orvik_area_tests prefix)
  cmake_parse_arguments(T "" "DIR" "LIBS" ${ARGN})
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(T_DIR)
    cmake_path(ABSOLUTE_PATH T_DIR BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE _dir)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${_dir}/*_test.cc)
  set(unbuilt_labels "")
  foreach(src IN LISTS _tests)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_include_directories(${prefix}_${name} PRIVATE ${_dir} ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${prefix}_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    set(exe ${prefix}_${name})
    # One LABELS pair a label: CTest adds them up, where gtest_discover_tests
    # would break a list value apart.
    set(labels LABELS unit)
    if(exe IN_LIST ORVIK_TSAN_TESTS)
      list(APPEND labels LABELS tsan)
    endif()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300 ${labels})
    # Until the executable is built, CTest knows it as one test named
    # <exe>_NOT_BUILT. That one carries the same labels, so that `ctest -L`
    # lists it (scripts/sanitize.sh builds what it lists) and fails on it
    # rather than pass over an executable left unbuilt.
    list(JOIN labels " " labels)
    string(APPEND unbuilt_labels "set_tests_properties(${exe}_NOT_BUILT PROPERTIES ${labels})\n")
  endforeach()
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_unbuilt_test_labels.cmake)
  file(WRITE ${labels_file} "${unbuilt_labels}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  set_property(GLOBAL APPEND PROPERTY ORVIK_TSAN_TESTS_NAMED ${ORVIK_TSAN_TESTS})
endfunction()

# Once the whole tree is read, every name given in ORVIK_TSAN_TESTS must be a
# target: a test renamed or removed must not leave the ThreadSanitizer run
# unnoticed.
function(_orvik_require_tsan_tests)
  get_property(names GLOBAL PROPERTY ORVIK_TSAN_TESTS_NAMED)
  foreach(name IN LISTS names)
    if(NOT TARGET ${name})
      message(FATAL_ERROR "ORVIK_TSAN_TESTS names ${name}, but there is no such target")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _orvik_require_tsan_tests)

# orvik_added_test_labels(<label>...): labels for every test that the calling
# folder adds with add_test, before or after this call (they get them once the
# folder is read); GoogleTest's tests are not among those.
function(orvik_added_test_labels)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _orvik_label_added_tests [[${ARGN}]])")
endfunction()

function(_orvik_label_added_tests labels)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY LABELS ${labels})
  endif()
endfunction()

# orvik_folder_test_labels(<label>...): labels for every test of the calling
# folder: those it adds with add_test, and through the folder's LABELS
# property those GoogleTest finds, here and in subfolders. (CTest gives that
# property only to the tests that run in their build folder, which tests
# added with a WORKING_DIRECTORY elsewhere do not.)
function(orvik_folder_test_labels)
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARGN})
  orvik_added_test_labels(${ARGN})
endfunction()
