# Run by the portability tests with cmake -P, once per compiler. Compiles
# (syntax only, every warning an error) each public header on its own and
# each unit of the library, against the platform layer and against
# stand-ins for platform headers as other platform releases have them:
#
#   current             the platform layer as it is: <utils/Mutex.h> defines
#                       the thread-safety annotations
#   older-utils         a <utils/Mutex.h> and <utils/Condition.h> with no
#                       annotations at all, and libbase's header beside them
#   checked-interfaces  a <binder/IInterface.h> that refuses a hand-written
#                       interface unless its unit opted out first
#   deprecated-lookup   an IServiceManager whose getService is deprecated
#
# Cases named "must fail" show that the stand-in does bite with these flags.
#
# Inputs: MC_CXX (the compiler), MC_SOURCE_DIR (the project), MC_WORK_DIR.

cmake_minimum_required(VERSION 3.25)

set(here "${MC_SOURCE_DIR}/tests/portability")
set(standins "${here}/stand-ins")
set(platform_dirs
  "${MC_SOURCE_DIR}/include"
  "${MC_SOURCE_DIR}/platform/log/include"
  "${MC_SOURCE_DIR}/platform/utils/include"
  "${MC_SOURCE_DIR}/platform/binder/include"
  "${MC_SOURCE_DIR}/platform/gui/include")

set(flags -std=c++17 -fsyntax-only -Wall -Wextra -Werror)
execute_process(COMMAND "${MC_CXX}" --version OUTPUT_VARIABLE version ERROR_QUIET)
if(version MATCHES "clang")
  list(APPEND flags -Wthread-safety)
endif()

file(REMOVE_RECURSE "${MC_WORK_DIR}")
file(MAKE_DIRECTORY "${MC_WORK_DIR}")

set(failures "")
set(count 0)

# mc_compile(<what> <expect: pass|fail> <file> <extra include dirs...>)
function(mc_compile what expect source)
  set(includes "")
  foreach(dir IN LISTS ARGN platform_dirs)
    list(APPEND includes "-I${dir}")
  endforeach()
  # The library's private header, for the cases that look at it.
  list(APPEND includes "-I${MC_SOURCE_DIR}/client")
  execute_process(COMMAND "${MC_CXX}" ${flags} ${includes} "${source}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  math(EXPR n "${count} + 1")
  set(count ${n} PARENT_SCOPE)
  if(expect STREQUAL "pass" AND NOT rc EQUAL 0)
    message("FAILED: ${what}\n${out}${err}")
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
  elseif(expect STREQUAL "fail" AND rc EQUAL 0)
    message("FAILED: ${what} compiled, but must not")
    set(failures "${failures}\n  ${what} (compiled)" PARENT_SCOPE)
  else()
    message(STATUS "ok: ${what}")
  endif()
endfunction()

file(GLOB headers RELATIVE "${MC_SOURCE_DIR}/include" "${MC_SOURCE_DIR}/include/media/*.h")
file(GLOB interface_units "${MC_SOURCE_DIR}/interfaces/*.cpp")
file(GLOB client_units "${MC_SOURCE_DIR}/client/*.cpp")

set(older "${standins}/older-utils" "${standins}/libbase")

foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER "${header}" id)
  set(tu "${MC_WORK_DIR}/alone_${id}.cpp")
  file(WRITE "${tu}" "#include <${header}>\n")
  mc_compile("${header} alone, current" pass "${tu}")
  mc_compile("${header} alone, older-utils" pass "${tu}" ${older})
endforeach()

foreach(unit IN LISTS interface_units client_units)
  get_filename_component(name "${unit}" NAME)
  mc_compile("${name}, current" pass "${unit}")
  mc_compile("${name}, older-utils" pass "${unit}" ${older})
endforeach()

mc_compile("annotations kept, current" pass "${here}/cases/annotations_kept.cpp")
mc_compile("fallbacks withdrawn, older-utils" pass "${here}/cases/fallbacks_withdrawn.cpp" ${older})
mc_compile("libbase first, current" pass "${here}/cases/libbase_first.cpp" "${standins}/libbase")
mc_compile("libbase first, older-utils" pass "${here}/cases/libbase_first.cpp" ${older})
mc_compile("a definition left before libbase's header (must fail)" fail
  "${here}/cases/redefinition_is_caught.cpp" ${older})

foreach(unit IN LISTS interface_units)
  get_filename_component(name "${unit}" NAME)
  mc_compile("${name}, checked-interfaces" pass "${unit}" "${standins}/checked-interfaces")
endforeach()
mc_compile("an interface header without the opt-out (must fail)" fail
  "${here}/cases/opt_out_missing.cpp" "${standins}/checked-interfaces")

mc_compile("ServiceConnection.cpp, deprecated-lookup" pass
  "${MC_SOURCE_DIR}/client/ServiceConnection.cpp" "${standins}/deprecated-lookup")
mc_compile("a plain call of the deprecated getService (must fail)" fail
  "${here}/cases/deprecated_call.cpp" "${standins}/deprecated-lookup")

if(failures)
  message(FATAL_ERROR "portability: these of ${count} compilations went wrong:${failures}")
endif()
message(STATUS "portability: ${count} compilations as expected with ${MC_CXX}")
