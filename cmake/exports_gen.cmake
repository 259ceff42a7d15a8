# exports_gen.cmake - turns the export list (src/frame/exports.txt) into the
# files that decide what the libraries export.  Run by the build:
#
#   cmake -DLIST=exports.txt -DHEADER=tarvex.h -DOUT=<folder> -P exports_gen.cmake
#
# Writes into OUT:
#   tarvex.map        Linux version script: the listed names global, all else local
#   tarvex_link.def   .def the DLL is linked with: every name, aliases as NAME = SYMBOL
#   TARVEX.def        .def installed for hosts (LIBRARY TARVEX, the plain names),
#                     e.g. for Microsoft's `lib /def:TARVEX.def /machine:x86`
#   tvx_exports.h     the list for the export test, and every C call the
#                     public header declares
#
# Refuses (FATAL_ERROR) a malformed line, a name listed twice, and a C name
# that the public header does not declare.
cmake_minimum_required(VERSION 3.20)

foreach(var LIST HEADER OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "exports_gen.cmake: -D${var}=... is missing")
  endif()
endforeach()

# Every C call of the public header: `TVX_API <type> TVX_CALL name(`.
file(READ "${HEADER}" header_text)
string(REGEX MATCHALL "TVX_API[^;(]*TVX_CALL[ \t*]*[A-Za-z_][A-Za-z0-9_]*[ \t]*\\(" decls "${header_text}")
set(declared "")
foreach(d IN LISTS decls)
  string(REGEX REPLACE ".*TVX_CALL[ \t*]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\($" "\\1" name "${d}")
  list(APPEND declared "${name}")
endforeach()

file(STRINGS "${LIST}" lines)
set(names "")
set(map_lines "")
set(link_lines "")
set(def_lines "")
set(test_lines "")
set(lineno 0)
foreach(line IN LISTS lines)
  math(EXPR lineno "${lineno} + 1")
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(LENGTH fields n)
  if(n EQUAL 0)
    continue()
  endif()
  set(where "${LIST}:${lineno}")
  list(GET fields 0 name)
  set(windows_only OFF)
  set(symbol "")
  if(n GREATER 1)
    list(GET fields 1 tag)
    if(NOT tag STREQUAL "windows" OR n EQUAL 3 OR n GREATER 4)
      message(FATAL_ERROR "${where}: expected `NAME`, `NAME windows` or `NAME windows = SYMBOL`")
    endif()
    set(windows_only ON)
    if(n EQUAL 4)
      list(GET fields 2 eq)
      list(GET fields 3 symbol)
      if(NOT eq STREQUAL "=")
        message(FATAL_ERROR "${where}: expected `NAME windows = SYMBOL`")
      endif()
    endif()
  endif()
  if(NOT name MATCHES "^[A-Za-z_?][A-Za-z0-9_?@$]*$")
    message(FATAL_ERROR "${where}: `${name}` is not a symbol name")
  endif()
  if(name IN_LIST names)
    message(FATAL_ERROR "${where}: `${name}` is listed twice")
  endif()
  list(APPEND names "${name}")
  # C names (not C++ `_Z...`, not Microsoft `?...`, not decorated `...@N`)
  # are calls of the public header.
  if(name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" AND NOT name MATCHES "^_Z" AND NOT symbol)
    if(NOT name IN_LIST declared)
      message(FATAL_ERROR "${where}: `${name}` is not declared with TVX_API in ${HEADER}")
    endif()
  endif()

  if(NOT windows_only)
    string(APPEND map_lines "    ${name};\n")
  endif()
  if(symbol)
    string(APPEND link_lines "  ${name} = ${symbol}\n")
  else()
    string(APPEND link_lines "  ${name}\n")
  endif()
  string(APPEND def_lines "  ${name}\n")
  if(windows_only)
    string(APPEND test_lines "    {\"${name}\", true},\n")
  else()
    string(APPEND test_lines "    {\"${name}\", false},\n")
  endif()
endforeach()

set(declared_lines "")
foreach(name IN LISTS declared)
  string(APPEND declared_lines "    \"${name}\",\n")
endforeach()

set(note "Made by cmake/exports_gen.cmake from src/frame/exports.txt; edit that list, not this file.")
file(WRITE "${OUT}/tarvex.map"
  "/* ${note} */\n{\n  global:\n${map_lines}  local: *;\n};\n")
file(WRITE "${OUT}/tarvex_link.def"
  "; ${note}\nEXPORTS\n${link_lines}")
file(WRITE "${OUT}/TARVEX.def"
  "; TARVEX.dll's exports (cdecl, plain names).\nLIBRARY TARVEX\nEXPORTS\n${def_lines}")
file(WRITE "${OUT}/tvx_exports.h"
"// ${note}
#ifndef TVX_GENERATED_EXPORTS_H
#define TVX_GENERATED_EXPORTS_H

namespace tvx::exports {

struct Listed {
  const char* name;
  bool windows_only;  // exported by TARVEX.dll only
};

// Every export of the library.
inline constexpr Listed kListed[] = {
${test_lines}};

// Every C call the public header declares, implemented or not yet.
inline constexpr const char* kDeclared[] = {
${declared_lines}};

}  // namespace tvx::exports

#endif
")
