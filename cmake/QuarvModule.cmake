# One static library per subsystem folder: every .cpp directly in the folder
# (and its sub-folders) belongs to it, so adding a file needs no CMake edit.
function(quarv_module name)
  cmake_parse_arguments(QM "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/entry/")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${QM_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${QM_DEPS})
  endif()
endfunction()

# One GoogleTest executable per test folder. Tests run inside a fresh unit
# root when the runner exists, so no test ever touches the host's /fs or /dev.
# HOST: the folder tests the unit root itself and runs on the host.
function(quarv_test_folder name folder)
  cmake_parse_arguments(QT "HOST" "" "DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB_RECURSE helpers CONFIGURE_DEPENDS ${dir}/*_support.cpp)
  add_executable(${name} ${srcs} ${helpers})
  target_link_libraries(${name} PRIVATE ${QT_DEPS} quarv_test_common GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE QUARV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QUARV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  if(TARGET quarv_unitroot)
    add_dependencies(${name} quarv_unitroot)
  endif()
  if(NOT QT_HOST)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/unitroot_guard.cpp)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${QUARV_UNITROOT_RUNNER}")
  endif()
  # Labelled by folder, so that a run can pick suites (the thread checker's does).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${folder})
endfunction()
