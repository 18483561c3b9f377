# cmake -P script: compresses every file of a built front end with Brotli and
# writes a C++ source that holds the streams and their table.
#   -DDIST=<folder> -DOUT=<file.cpp> -DBROTLI=<brotli program> -DWORK=<scratch folder>
#   [-DCODEC=identity]: the files as they are (the Windows build has no
#   Brotli decoder), each entry marked so.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
file(MAKE_DIRECTORY ${WORK})
set(data "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  if(CODEC STREQUAL "identity")
    set(br ${DIST}/${f})
    set(mark ", false")
  else()
    set(br ${WORK}/asset${i}.br)
    set(mark "")
    execute_process(COMMAND ${BROTLI} -q 11 -f -o ${br} ${DIST}/${f} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "brotli failed on ${f}")
    endif()
  endif()
  file(READ ${br} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND data "const unsigned char asset${i}[] = {${bytes}};\n")
  string(APPEND table "    {\"/${f}\", asset${i}, ${size}${mark}},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(i EQUAL 0)
  message(FATAL_ERROR "no front-end files in ${DIST}")
endif()
file(WRITE ${OUT}.tmp "// Generated from the built front end; do not edit.
#include \"app/context.hpp\"

namespace pelvorn::app {
namespace {
${data}
const platform::EmbeddedAsset assets[] = {
${table}};
}  // namespace

std::span<const platform::EmbeddedAsset> embedded_assets() { return assets; }

}  // namespace pelvorn::app
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
