# Node.js and npm for the front-end build and the browser tests. The copy
# scripts/bootstrap puts into third_party/node/ (when the machine's own is
# older than Vite needs) is taken whenever it is there, also by a build
# tree that found the machine's before.
set(project_node_bin ${PROJECT_SOURCE_DIR}/third_party/node/bin)
if(EXISTS ${project_node_bin}/node AND NOT NODE STREQUAL ${project_node_bin}/node)
  unset(NODE CACHE)
  unset(NPM CACHE)
endif()
find_program(NODE node HINTS ${project_node_bin} REQUIRED)
find_program(NPM npm HINTS ${project_node_bin} REQUIRED)
execute_process(COMMAND ${NODE} --version OUTPUT_VARIABLE node_version
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE node_result)
string(REGEX REPLACE "^v" "" node_version "${node_version}")
if(NOT node_result EQUAL 0 OR node_version VERSION_LESS 20.19)
  message(FATAL_ERROR "the front end needs Node.js 20.19 or later, ${NODE} is '${node_version}': "
    "run scripts/bootstrap, which puts one into third_party/node/")
endif()
