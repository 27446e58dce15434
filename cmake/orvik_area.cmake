# Helpers for the per-area CMakeLists: a library from every .cc in a folder,
# and one GoogleTest executable per *_test.cc file.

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
function(orvik_area_tests prefix)
  cmake_parse_arguments(T "" "DIR" "LIBS" ${ARGN})
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(T_DIR)
    cmake_path(ABSOLUTE_PATH T_DIR BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE _dir)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${_dir}/*_test.cc)
  foreach(src IN LISTS _tests)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_include_directories(${prefix}_${name} PRIVATE ${_dir} ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${prefix}_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${prefix}_${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
