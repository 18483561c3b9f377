# The program's version has one source, project(VERSION) in the top
# CMakeLists.txt: the code reads it from a generated header
# (pelvorn/version.hpp, through the target pelvorn_version), and the front
# end's package files must carry the same, which configuring checks.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${CMAKE_BINARY_DIR}/generated/pelvorn/version.hpp @ONLY)
add_library(pelvorn_version INTERFACE)
target_include_directories(pelvorn_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

foreach(package_file ui/package.json ui/package-lock.json)
  file(READ ${PROJECT_SOURCE_DIR}/${package_file} package_text)
  string(JSON package_version ERROR_VARIABLE package_error GET "${package_text}" version)
  if(package_error OR NOT package_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${package_file} has version '${package_version}', the project ${PROJECT_VERSION}: "
      "change both together (project(VERSION) in CMakeLists.txt is the source)")
  endif()
endforeach()
