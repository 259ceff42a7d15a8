# exports.cmake - what libtarvex.so and TARVEX.dll export, from one list.
#
# src/frame/exports.txt names every export; cmake/exports_gen.cmake makes
# the Linux version script, the .def files of the DLL and the test's copy of
# the list from it whenever the list or the public header changes.  The
# export test in tests/frame holds both libraries to the list.
set(TVX_EXPORTS_LIST ${CMAKE_SOURCE_DIR}/src/frame/exports.txt)
set(TVX_EXPORTS_DIR ${CMAKE_BINARY_DIR}/generated/exports)
set(TVX_EXPORTS_OUTPUTS
  ${TVX_EXPORTS_DIR}/tarvex.map
  ${TVX_EXPORTS_DIR}/tarvex_link.def
  ${TVX_EXPORTS_DIR}/TARVEX.def
  ${TVX_EXPORTS_DIR}/tvx_exports.h)

file(MAKE_DIRECTORY ${TVX_EXPORTS_DIR})
add_custom_command(
  OUTPUT ${TVX_EXPORTS_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -DLIST=${TVX_EXPORTS_LIST} -DHEADER=${CMAKE_SOURCE_DIR}/include/tarvex.h
          -DOUT=${TVX_EXPORTS_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/exports_gen.cmake
  DEPENDS ${TVX_EXPORTS_LIST} ${CMAKE_SOURCE_DIR}/include/tarvex.h ${CMAKE_SOURCE_DIR}/cmake/exports_gen.cmake
  COMMENT "Export list: version script and .def files"
  VERBATIM)
add_custom_target(tarvex_exports DEPENDS ${TVX_EXPORTS_OUTPUTS})
add_dependencies(tarvex tarvex_exports)

if(WIN32)
  target_link_options(tarvex PRIVATE ${TVX_EXPORTS_DIR}/tarvex_link.def)
  set_target_properties(tarvex PROPERTIES LINK_DEPENDS ${TVX_EXPORTS_DIR}/tarvex_link.def)
else()
  target_link_options(tarvex PRIVATE -Wl,--version-script=${TVX_EXPORTS_DIR}/tarvex.map)
  set_target_properties(tarvex PROPERTIES LINK_DEPENDS ${TVX_EXPORTS_DIR}/tarvex.map)
endif()

# The export test reads the list from the generated header.
if(TARGET tvx_frame_tests)
  add_dependencies(tvx_frame_tests tarvex_exports)
  target_include_directories(tvx_frame_tests PRIVATE ${TVX_EXPORTS_DIR})
endif()
