# Run by the portability_android_bp test with cmake -P: the Android.bp at the
# root builds exactly the library's units (interfaces/ and client/), exports
# include/, and holds nothing of platform/, the service or the tool.
# Input: MC_SOURCE_DIR.

cmake_minimum_required(VERSION 3.25)

file(READ "${MC_SOURCE_DIR}/Android.bp" bp)
string(REGEX MATCH "srcs: *\\[([^]]*)\\]" found "${bp}")
if(NOT found)
  message(FATAL_ERROR "Android.bp: no srcs list")
endif()
string(REGEX MATCHALL "\"[^\"]+\"" listed "${CMAKE_MATCH_1}")
list(TRANSFORM listed REPLACE "\"" "")
list(SORT listed)

file(GLOB units RELATIVE "${MC_SOURCE_DIR}"
  "${MC_SOURCE_DIR}/interfaces/*.cpp" "${MC_SOURCE_DIR}/client/*.cpp")
list(SORT units)
if(NOT listed STREQUAL units)
  message(FATAL_ERROR "Android.bp builds\n  ${listed}\nbut the library's units are\n  ${units}")
endif()

foreach(needed "name: \"libmediacapture\"" "export_include_dirs: \\[\"include\"\\]"
    "\"libbinder\"" "\"libutils\"" "\"liblog\"" "\"libgui\""
    "-DDO_NOT_CHECK_MANUAL_BINDER_INTERFACES" "-Wthread-safety" "-Werror")
  if(NOT bp MATCHES "${needed}")
    message(FATAL_ERROR "Android.bp lacks ${needed}")
  endif()
endforeach()
foreach(foreign "platform/" "service/" "tool/")
  string(FIND "${bp}" "\"${foreign}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "Android.bp names a file under ${foreign}")
  endif()
endforeach()
list(LENGTH units count)
message(STATUS "Android.bp: the ${count} library units and nothing else")
