# Where an install puts things. libmediacapture and include/media/ go where
# a prefix keeps libraries and headers. The platform layer belongs to the
# package alone: its libraries, named as the platform's (liblog, libutils,
# libbinder, libgui), go to <libdir>/mediacapture and its headers to
# <includedir>/mediacapture/platform, so that they never meet other
# libraries or headers of those names in a shared prefix such as
# /usr/local. Nothing searches that directory by itself, so every installed
# object carries a run path to it, relative to itself ($ORIGIN), and the
# CMake package and the pkg-config file hand consumers one too.
#
# For a program of the project: mc_install_programs(<target>...) installs it
# into <bindir> with a run path to the platform libraries and to
# libmediacapture.

set(MC_INSTALL_PLATFORM_LIBDIR "${CMAKE_INSTALL_LIBDIR}/mediacapture")
set(MC_INSTALL_PLATFORM_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/mediacapture/platform")

# "$ORIGIN/<path from `from` to `to`>", both absolute install directories.
function(mc_origin_path out from to)
  file(RELATIVE_PATH rel "${from}" "${to}")
  if(rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()

set(mc_full_platform_libdir "${CMAKE_INSTALL_FULL_LIBDIR}/mediacapture")
# libmediacapture: the platform libraries.
mc_origin_path(MC_LIBRARY_INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}" "${mc_full_platform_libdir}")
# A platform library: its siblings.
set(MC_PLATFORM_INSTALL_RPATH "$ORIGIN")
# A program: the platform libraries first, then libmediacapture.
mc_origin_path(mc_to_platform "${CMAKE_INSTALL_FULL_BINDIR}" "${mc_full_platform_libdir}")
mc_origin_path(mc_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
set(MC_PROGRAM_INSTALL_RPATH "${mc_to_platform};${mc_to_lib}")

function(mc_install_programs)
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "${MC_PROGRAM_INSTALL_RPATH}")
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
