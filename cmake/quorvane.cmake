# quorvane_library(<name> DIR <dir> [DEPS <targets...>])
#
# One static library per source folder. The folder's own .cpp/.h files (not those
# of its subfolders) are picked up, so adding a file needs no edit here. Every
# library sees src/ as its include root: #include "core/models/agent.h".
function(quorvane_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.h"
    "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.qrc")
  list(FILTER sources INCLUDE REGEX "\\.(cpp|qrc)$")
  if(sources)
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.h")
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# quorvane_tests(DIR <dir> [LIBS <targets...>])
#
# One GoogleTest executable per file tests/<dir>/<name>_test.cpp, named
# test_<name>, run through the shared test main (QApplication on the offscreen
# platform, pinned language). Build one with: cmake --build <dir> --target test_<name>
function(quorvane_tests)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*_test.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(stem "${source}" NAME_WE)
    string(REGEX REPLACE "_test$" "" stem "${stem}")
    set(name test_${stem})
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE quorvane_test_support ${ARG_LIBS})
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 240 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
