# Run by the install_consumer test with cmake -P; the variables come from
# tests/install/CMakeLists.txt. Everything happens under MC_WORK_DIR, which is
# emptied first so that no earlier run can hide a missing file.

cmake_minimum_required(VERSION 3.25)

set(prefix "${MC_WORK_DIR}/prefix")
set(libdir "${prefix}/${MC_LIBDIR}")
set(expected "android.media.IMediaCapture")

# Runs a command with its output passed through to ctest's log; stops the
# test when it fails.
function(mc_step what)
  message(STATUS "install test: ${what}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install test: ${what} failed (${rc})")
  endif()
endfunction()

# Runs a consumer and checks that it printed the interface descriptor.
function(mc_run_consumer what exe)
  execute_process(COMMAND ${exe} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "install test: ${what} printed: ${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install test: ${what} exited with ${rc}")
  endif()
  if(NOT out STREQUAL "descriptor: ${expected}\n")
    message(FATAL_ERROR "install test: ${what} did not print 'descriptor: ${expected}'")
  endif()
endfunction()

file(REMOVE_RECURSE "${MC_WORK_DIR}")
file(MAKE_DIRECTORY "${MC_WORK_DIR}")

mc_step("install into ${prefix}"
  ${CMAKE_COMMAND} --install "${MC_BUILD_DIR}" --prefix "${prefix}")

# Through the CMake package.
set(cmake_build "${MC_WORK_DIR}/cmake-consumer")
mc_step("configure the CMake consumer"
  ${CMAKE_COMMAND} -S "${MC_CONSUMER_DIR}" -B "${cmake_build}"
    -G "${MC_GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MC_MAKE_PROGRAM}"
    "-DCMAKE_CXX_COMPILER=${MC_CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}")
# A package installed elsewhere on the machine must not stand in for ours.
file(STRINGS "${cmake_build}/CMakeCache.txt" found REGEX "^mediacapture_DIR:")
if(NOT found STREQUAL "mediacapture_DIR:PATH=${libdir}/cmake/mediacapture")
  message(FATAL_ERROR "install test: the consumer found the wrong package: ${found}")
endif()
mc_step("build the CMake consumer" ${CMAKE_COMMAND} --build "${cmake_build}")
mc_run_consumer("the CMake consumer" "${cmake_build}/consumer")

# Through pkg-config, as a build without CMake would use it.
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
execute_process(COMMAND "${MC_PKG_CONFIG}" --cflags --libs mediacapture
  RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install test: pkg-config does not know mediacapture in ${libdir}/pkgconfig")
endif()
message(STATUS "install test: pkg-config gives: ${flags}")
string(FIND "${flags}" "${prefix}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "install test: pkg-config's flags do not point into ${prefix}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(pc_exe "${MC_WORK_DIR}/pkgconfig-consumer")
mc_step("build the pkg-config consumer"
  "${MC_CXX_COMPILER}" -std=c++17 "${MC_CONSUMER_DIR}/main.cpp" -o "${pc_exe}"
    ${flags} "-Wl,-rpath,${libdir}")
mc_run_consumer("the pkg-config consumer" "${pc_exe}")
