# Run by the "setup" target: cmake -DBUILD_DIR=<build> -DSEVENZIP=<7za> -P pack_setup.cmake
set(_stage ${BUILD_DIR}/setup-stage)
set(_setup ${BUILD_DIR}/setup)
file(REMOVE_RECURSE ${_stage} ${_setup})
file(MAKE_DIRECTORY ${_stage} ${_setup})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${_stage}
                OUTPUT_QUIET RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "installing into ${_stage} failed")
endif()

# Entries are stored relative to the staging folder, so the package unpacks
# into the setup folder as the installed tree. Quick compression keeps the
# build short; two threads keep it polite on a shared machine.
execute_process(COMMAND ${SEVENZIP} a -y -bd -mx=1 -mmt=2 ${_setup}/tavi.7z .
                WORKING_DIRECTORY ${_stage} OUTPUT_VARIABLE _out ERROR_VARIABLE _out RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "7za failed:\n${_out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component setup --prefix ${_setup}
                OUTPUT_QUIET RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT EXISTS ${_setup}/Installer)
  message(FATAL_ERROR "installing the Installer into ${_setup} failed")
endif()
file(REMOVE_RECURSE ${_stage})
message(STATUS "Setup folder: ${_setup}")
