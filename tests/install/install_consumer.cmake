# Run by the install_consumer test with cmake -P; the variables come from
# tests/install/CMakeLists.txt. Everything happens under MC_WORK_DIR, which is
# emptied first so that no earlier run can hide a missing file.
#
# The prefix already holds files that have nothing to do with the package
# but carry the platform layer's names: a liblog.so without the log
# functions, and utils/ and log/ headers that stop any compilation that
# reads them. The install must leave them alone and the consumers, built
# through the CMake package and through pkg-config, must never pick them.

cmake_minimum_required(VERSION 3.25)

set(prefix "${MC_WORK_DIR}/prefix")
set(libdir "${prefix}/${MC_LIBDIR}")
set(platform_libdir "${libdir}/mediacapture")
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

function(mc_fail)
  message(FATAL_ERROR "install test: ${ARGN}")
endfunction()

# Runs a consumer, all symbols bound at start, and checks that it printed
# the interface descriptor and took its log function from the package's
# own liblog.
function(mc_run_consumer what exe)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_BIND_NOW=1 ${exe}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "install test: ${what} printed: ${out}${err}")
  if(NOT rc EQUAL 0)
    mc_fail("${what} exited with ${rc}")
  endif()
  if(NOT out MATCHES "^descriptor: ${expected}\nlog library: ([^\n]+)\n$")
    mc_fail("${what} did not print 'descriptor: ${expected}' and its log library")
  endif()
  file(REAL_PATH "${CMAKE_MATCH_1}" used)
  file(REAL_PATH "${platform_libdir}/liblog.so" ours)
  if(NOT used STREQUAL ours)
    mc_fail("${what} took its log function from ${used}, not from ${ours}")
  endif()
endfunction()

# The RUNPATH (or RPATH) entries of an ELF file, as readelf shows them.
function(mc_run_path out file)
  execute_process(COMMAND "${MC_READELF}" -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    mc_fail("readelf cannot read ${file}")
  endif()
  if(dynamic MATCHES "R(UN)?PATH\\)[^[]*\\[([^]]*)\\]")
    string(REPLACE ":" ";" entries "${CMAKE_MATCH_2}")
  else()
    set(entries "")
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${MC_WORK_DIR}")
file(MAKE_DIRECTORY "${MC_WORK_DIR}")

# --- the unrelated files already in the prefix --------------------------------

file(MAKE_DIRECTORY "${libdir}" "${prefix}/include/utils" "${prefix}/include/log")
file(WRITE "${MC_WORK_DIR}/unrelated_log.cpp"
  "extern \"C\" int unrelated_log_function() { return 42; }\n")
mc_step("build an unrelated liblog.so into ${libdir}"
  "${MC_CXX_COMPILER}" -shared -fPIC -o "${libdir}/liblog.so" "${MC_WORK_DIR}/unrelated_log.cpp"
    -Wl,-soname,liblog.so)
set(unrelated "${libdir}/liblog.so")
file(GLOB platform_headers RELATIVE "${MC_SOURCE_DIR}/platform/utils/include"
  "${MC_SOURCE_DIR}/platform/utils/include/utils/*.h")
list(APPEND platform_headers log/log.h)
foreach(header IN LISTS platform_headers)
  file(WRITE "${prefix}/include/${header}" "#error \"an unrelated ${header} was read\"\n")
  list(APPEND unrelated "${prefix}/include/${header}")
endforeach()
foreach(file IN LISTS unrelated)
  file(SHA256 "${file}" hash_${file})
endforeach()

mc_step("install into ${prefix}"
  ${CMAKE_COMMAND} --install "${MC_BUILD_DIR}" --prefix "${prefix}")

# --- the layout ----------------------------------------------------------------

foreach(file IN LISTS unrelated)
  file(SHA256 "${file}" now)
  if(NOT now STREQUAL hash_${file})
    mc_fail("the install replaced the unrelated ${file}")
  endif()
endforeach()
foreach(path
    "${libdir}/libmediacapture.so"
    "${prefix}/include/media/MediaCapture.h"
    "${prefix}/include/mediacapture/platform/utils/Mutex.h"
    "${prefix}/include/mediacapture/platform/log/log.h"
    "${prefix}/include/mediacapture/platform/binder/Parcel.h"
    "${prefix}/include/mediacapture/platform/gui/IGraphicBufferProducer.h"
    "${libdir}/cmake/mediacapture/mediacaptureConfig.cmake"
    "${libdir}/pkgconfig/mediacapture.pc")
  if(NOT EXISTS "${path}")
    mc_fail("${path} was not installed")
  endif()
endforeach()
foreach(lib log utils binder gui)
  if(NOT EXISTS "${platform_libdir}/lib${lib}.so")
    mc_fail("lib${lib}.so is not in ${platform_libdir}")
  endif()
  if(NOT lib STREQUAL "log" AND EXISTS "${libdir}/lib${lib}.so")
    mc_fail("lib${lib}.so was installed into the shared ${libdir}")
  endif()
  if(EXISTS "${prefix}/include/${lib}" AND NOT lib STREQUAL "log" AND NOT lib STREQUAL "utils")
    mc_fail("platform headers were installed into ${prefix}/include/${lib}")
  endif()
endforeach()
file(GLOB shared_utils RELATIVE "${prefix}/include" "${prefix}/include/utils/*" "${prefix}/include/log/*")
list(SORT shared_utils)
set(seeded ${platform_headers})
list(SORT seeded)
if(NOT shared_utils STREQUAL seeded)
  mc_fail("the install added to the shared utils/ or log/ headers: ${shared_utils}")
endif()

# Every installed object finds the platform libraries through its run path.
if(MC_READELF)
  file(REAL_PATH "${platform_libdir}" platform_real)
  function(mc_expect_run_path file entry)
    mc_run_path(entries "${file}")
    if(NOT entry IN_LIST entries)
      mc_fail("${file} has the run path '${entries}', without '${entry}'")
    endif()
  endfunction()
  file(GLOB library LIST_DIRECTORIES false "${libdir}/libmediacapture.so.*.*")
  mc_expect_run_path("${library}" "$ORIGIN/mediacapture")
  foreach(lib log utils binder gui)
    mc_expect_run_path("${platform_libdir}/lib${lib}.so" "$ORIGIN")
  endforeach()
  # The programs: each loads every library it needs, the platform's from the
  # private directory.
  file(GLOB programs LIST_DIRECTORIES false "${prefix}/bin/*")
  foreach(program IN LISTS programs)
    mc_expect_run_path("${program}" "$ORIGIN/../${MC_LIBDIR}/mediacapture")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_TRACE_LOADED_OBJECTS=1 "${program}"
      OUTPUT_VARIABLE loaded RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR loaded MATCHES "not found")
      mc_fail("${program} cannot load its libraries:\n${loaded}")
    endif()
    if(loaded MATCHES "liblog\\.so => ([^ ]+)")
      file(REAL_PATH "${CMAKE_MATCH_1}" used)
      if(NOT used STREQUAL "${platform_real}/liblog.so")
        mc_fail("${program} loads ${used}, not the package's liblog")
      endif()
    endif()
    message(STATUS "install test: ${program} loads its libraries")
  endforeach()
endif()

# --- through the CMake package -------------------------------------------------

set(cmake_build "${MC_WORK_DIR}/cmake-consumer")
mc_step("configure the CMake consumer"
  ${CMAKE_COMMAND} -S "${MC_CONSUMER_DIR}" -B "${cmake_build}"
    -G "${MC_GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MC_MAKE_PROGRAM}"
    "-DCMAKE_CXX_COMPILER=${MC_CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DMC_CONSUMER_RPATH=${libdir}")
# A package installed elsewhere on the machine must not stand in for ours.
file(STRINGS "${cmake_build}/CMakeCache.txt" found REGEX "^mediacapture_DIR:")
if(NOT found STREQUAL "mediacapture_DIR:PATH=${libdir}/cmake/mediacapture")
  mc_fail("the consumer found the wrong package: ${found}")
endif()
mc_step("build the CMake consumer" ${CMAKE_COMMAND} --build "${cmake_build}")
mc_run_consumer("the CMake consumer" "${cmake_build}/consumer")
# Installed, without the run path CMake gave it for the build tree.
mc_step("install the CMake consumer"
  ${CMAKE_COMMAND} --install "${cmake_build}" --prefix "${MC_WORK_DIR}/consumer-prefix")
mc_run_consumer("the installed CMake consumer" "${MC_WORK_DIR}/consumer-prefix/bin/consumer")

# --- through pkg-config, as a build without CMake would use it ------------------

set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
execute_process(COMMAND "${MC_PKG_CONFIG}" --cflags --libs mediacapture
  RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  mc_fail("pkg-config does not know mediacapture in ${libdir}/pkgconfig")
endif()
message(STATUS "install test: pkg-config gives: ${flags}")
string(FIND "${flags}" "${prefix}/" at)
if(at EQUAL -1)
  mc_fail("pkg-config's flags do not point into ${prefix}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(pc_exe "${MC_WORK_DIR}/pkgconfig-consumer")
# libmediacapture itself lies in the prefix's lib/, which the consumer's
# own run path names, as for any library there.
mc_step("build the pkg-config consumer"
  "${MC_CXX_COMPILER}" -std=c++17 "${MC_CONSUMER_DIR}/main.cpp" -o "${pc_exe}"
    ${flags} "-Wl,-rpath,${libdir}" -ldl)
mc_run_consumer("the pkg-config consumer" "${pc_exe}")
