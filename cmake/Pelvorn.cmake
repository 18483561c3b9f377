# Build rules shared by every module.
#
# A module is one folder under src/: its *.cpp files, plus those of its
# linux/ or windows/ subfolder for the platform being built, make one static
# library. Most test folders under tests/ are named after the module they
# test; the others hold harnesses, fakes and end-to-end runs.

if(WIN32)
  set(PELVORN_PLATFORM windows)
else()
  set(PELVORN_PLATFORM linux)
endif()

add_library(pelvorn_options INTERFACE)
target_compile_options(pelvorn_options INTERFACE -Wall -Wextra -Wpedantic)
if(PELVORN_WERROR)
  target_compile_options(pelvorn_options INTERFACE -Werror)
endif()
# GCC 12 reports -Wrestrict for ordinary std::string concatenation once it
# inlines char_traits::copy (a false positive fixed in GCC 13); the mingw
# build meets it in a dozen places.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(pelvorn_options INTERFACE -Wno-restrict)
endif()
target_include_directories(pelvorn_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(WIN32)
  target_compile_definitions(pelvorn_options INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

# pelvorn_module(<target> [DEPS ...] [LINUX_LIBS ...] [WINDOWS_LIBS ...]):
# one static library from the folder's *.cpp files and those under its
# linux/ or windows/ subfolder (with that subfolder's own folders, such as
# platform/linux/standins/).
function(pelvorn_module name)
  cmake_parse_arguments(M "" "" "DEPS;LINUX_LIBS;WINDOWS_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE platform_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${PELVORN_PLATFORM}/*.cpp)
  add_library(${name} STATIC ${srcs} ${platform_srcs})
  target_link_libraries(${name} PUBLIC pelvorn_options ${M_DEPS})
  if(WIN32)
    target_link_libraries(${name} PUBLIC ${M_WINDOWS_LIBS})
  else()
    target_link_libraries(${name} PUBLIC ${M_LINUX_LIBS})
  endif()
endfunction()

# pelvorn_tests(<target> [DEPS ...] [PROPERTIES ...]): one test program from
# the folder's *.cpp files (and its linux/ or windows/ subfolder), each case
# a CTest test with the given test properties.
function(pelvorn_tests name)
  cmake_parse_arguments(T "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${PELVORN_PLATFORM}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_DEPS} pelvorn_test_support GTest::gmock_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()
