# qiv_core_module(<name> [DEPS <targets>...])
# One library per folder of the core: its *.cpp files, `src/` as include root.
# A folder with only headers gives an INTERFACE library. Every module joins
# station_core; none may link Qt.
function(qiv_core_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QIV_CORE_MODULES ${name})
endfunction()

# qiv_add_test(<name> SOURCES <files>... LIBS <targets>... [LABELS <labels>...] [TIMEOUT <s>] [COST <n>])
# A GoogleTest executable whose cases are registered with CTest. LABELS name the
# real services or devices the cases need (ftp, mariadb, pty, netns, browser, gui).
# COST orders a run without earlier timings: long cases first.
function(qiv_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qiv_testsupport GTest::gmock GTest::gtest_main)
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    # One value per property: test discovery splits a list value into separate properties.
    PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST}
    ENVIRONMENT "QIV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "QIV_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
endfunction()
