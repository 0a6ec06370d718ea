# The setup folder: `cmake --build <build> --target setup` installs the
# product into a staging folder, packs it into <build>/setup/tavi.7z and puts
# the Installer beside the package.

# The launcher's icon lies beside it ("Nimbra.png"), so the menu and desktop
# entries the Installer writes can name it by path.
set(NC_LAUNCHER_ICON ${CMAKE_BINARY_DIR}/bin/Nimbra.png)
nc_render_picture(${CMAKE_SOURCE_DIR}/launcher/src/ui/pix/app.svg ${NC_LAUNCHER_ICON})
add_custom_target(launcher_icon ALL DEPENDS ${NC_LAUNCHER_ICON})
install(FILES ${NC_LAUNCHER_ICON} DESTINATION .)

find_program(NC_7ZA 7za PATHS /usr/bin)
if(NOT NC_7ZA)
  message(STATUS "7za not found: no setup target")
  return()
endif()

add_custom_target(setup
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSEVENZIP=${NC_7ZA}
          -P ${CMAKE_CURRENT_LIST_DIR}/pack_setup.cmake
  COMMENT "Packing the setup folder ${CMAKE_BINARY_DIR}/setup"
  VERBATIM)

# The package holds whatever the product's folders build: every program,
# library and build step outside the tests.
function(nc_setup_depend_on dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    if(_type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|UTILITY)$" AND NOT _t STREQUAL "setup")
      add_dependencies(setup ${_t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    if(NOT _sub MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
      nc_setup_depend_on(${_sub})
    endif()
  endforeach()
endfunction()
nc_setup_depend_on(${CMAKE_SOURCE_DIR})
