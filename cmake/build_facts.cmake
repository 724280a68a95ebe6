# Records the release name and the version-control facts of the source tree
# at configure time, for `velt version`.
set(VELT_COMMIT "")
set(VELT_COMMIT_TIME "")
set(VELT_DIRTY "false")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE VELT_COMMIT
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
  if(git_rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
      ${GIT_EXECUTABLE} show -s --date=format-local:%Y-%m-%dT%H:%M:%SZ --format=%cd HEAD
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE VELT_COMMIT_TIME
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE git_status
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT git_status STREQUAL "")
      set(VELT_DIRTY "true")
    endif()
  else()
    set(VELT_COMMIT "")
  endif()
endif()
string(TOLOWER ${CMAKE_SYSTEM_NAME} VELT_OS)
set(VELT_ARCH ${CMAKE_SYSTEM_PROCESSOR})
if(VELT_ARCH MATCHES "^(x86_64|AMD64|amd64)$")
  set(VELT_ARCH amd64)
elseif(VELT_ARCH MATCHES "^(aarch64|arm64)$")
  set(VELT_ARCH arm64)
elseif(VELT_ARCH MATCHES "^(i[3-6]86)$")
  set(VELT_ARCH 386)
elseif(VELT_ARCH MATCHES "^arm")
  set(VELT_ARCH arm)
endif()
set(VELT_TOOLCHAIN "${CMAKE_CXX_COMPILER_ID} C++ ${CMAKE_CXX_COMPILER_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_facts.cc.in ${CMAKE_BINARY_DIR}/build_facts.cc @ONLY)
