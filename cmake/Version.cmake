# VANTOR_VERSION is the version text built into the program.
# By default it comes from `git describe` in a checkout, else the project version.
# Pass -DVANTOR_VERSION=... to override it; -DVANTOR_VERSION= builds a program without a version.
if(NOT DEFINED VANTOR_VERSION)
  set(_version "${PROJECT_VERSION}")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" describe --tags --dirty
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
      OUTPUT_VARIABLE _described OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _result ERROR_QUIET)
    if(_result EQUAL 0 AND _described)
      string(REGEX REPLACE "^v" "" _version "${_described}")
    endif()
  endif()
  set(VANTOR_VERSION "${_version}" CACHE STRING "Version text built into vantor (may be empty)")
endif()
message(STATUS "vantor version: '${VANTOR_VERSION}'")
