# Runs folder_dependencies.cmake on a small tree with a fault planted in it
# and passes only when the check refuses the tree: it ends with an error, its
# output names the fault (EXPECT) and, when ALLOWED is given, does not name
# that (what the tree holds that is allowed). Both are regular expressions.
# Usage: cmake -DNET_DIR=<tree> -DEXPECT=<regex> [-DALLOWED=<regex>]
#        -P folder_dependencies_refuses.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DNET_DIR=${NET_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/folder_dependencies.cmake
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(result EQUAL 0)
  message(FATAL_ERROR "the check let ${NET_DIR} through")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "the check failed without naming '${EXPECT}'")
endif()
if(DEFINED ALLOWED AND output MATCHES "${ALLOWED}")
  message(FATAL_ERROR "the check refused what is allowed: '${ALLOWED}'")
endif()
