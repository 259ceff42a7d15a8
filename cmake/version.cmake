# version.cmake - the project's version (project() in CMakeLists.txt) in the
# public header tarvex_version.h and in the library's file names.
set(TVX_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_SOURCE_DIR}/include/tarvex_version.h.in ${TVX_GENERATED_INCLUDE}/tarvex_version.h @ONLY)

# tarvex.h includes tarvex_version.h: every user of the header gets its folder.
target_include_directories(tarvex_obj PUBLIC ${TVX_GENERATED_INCLUDE})
target_include_directories(tarvex_core PUBLIC ${TVX_GENERATED_INCLUDE})
target_include_directories(tarvex INTERFACE $<BUILD_INTERFACE:${TVX_GENERATED_INCLUDE}>)

# libtarvex.so.1.0.0 with the soname libtarvex.so.1 (the major version) and
# the link name libtarvex.so; TARVEX.dll keeps its name and carries the
# version in its image header.
set_target_properties(tarvex PROPERTIES VERSION ${PROJECT_VERSION})
if(NOT WIN32)
  set_target_properties(tarvex PROPERTIES SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
