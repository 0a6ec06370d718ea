# Pictures are drawn as SVG beside the resource files that name them and are
# rendered into the build tree; nothing binary is kept in the sources.
find_program(NC_RSVG_CONVERT rsvg-convert)
if(NOT NC_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found (Debian package librsvg2-bin)")
endif()

if(NOT TARGET nc_png2ico)
  add_executable(nc_png2ico ${CMAKE_SOURCE_DIR}/cmake/png2ico.cpp)
  set_target_properties(nc_png2ico PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  target_link_libraries(nc_png2ico PRIVATE nc_byteorder)
endif()

# nc_render_picture(<svg> <out>): rule that renders <svg> into <out>, a .png
# or an .ico (the latter from a 256-pixel rendering).
function(nc_render_picture svg out)
  get_filename_component(_dir ${out} DIRECTORY)
  if(out MATCHES "\\.ico$")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
      COMMAND ${NC_RSVG_CONVERT} -w 256 -h 256 -o ${out}.png ${svg}
      COMMAND nc_png2ico ${out}.png ${out}
      DEPENDS ${svg} nc_png2ico VERBATIM)
  else()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
      COMMAND ${NC_RSVG_CONVERT} -o ${out} ${svg}
      DEPENDS ${svg} VERBATIM)
  endif()
endfunction()

# nc_art_resources(<out var> <qrc>...): compiles each resource file from a
# copy in the build tree where every picture with an SVG source beside it is
# rendered; other files are copied. The resource names stay those of the .qrc.
function(nc_art_resources out)
  set(_sources)
  foreach(_qrc ${ARGN})
    get_filename_component(_src_dir ${_qrc} DIRECTORY)
    get_filename_component(_name ${_qrc} NAME)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_src_dir})
    set(_bin_dir ${CMAKE_BINARY_DIR}/art/${_rel})
    configure_file(${_qrc} ${_bin_dir}/${_name} COPYONLY)
    file(READ ${_qrc} _text)
    string(REGEX MATCHALL "<file[^>]*>[^<]+</file>" _entries "${_text}")
    set(_pictures)
    foreach(_entry ${_entries})
      string(REGEX REPLACE "<file[^>]*>([^<]+)</file>" "\\1" _file "${_entry}")
      string(REGEX REPLACE "\\.(png|ico)$" ".svg" _svg "${_file}")
      if(NOT _svg STREQUAL _file AND EXISTS ${_src_dir}/${_svg})
        nc_render_picture(${_src_dir}/${_svg} ${_bin_dir}/${_file})
        list(APPEND _pictures ${_bin_dir}/${_file})
      else()
        configure_file(${_src_dir}/${_file} ${_bin_dir}/${_file} COPYONLY)
      endif()
    endforeach()
    qt5_add_resources(_cpp ${_bin_dir}/${_name})
    list(APPEND _sources ${_cpp})
  endforeach()
  set(${out} ${_sources} PARENT_SCOPE)
endfunction()
