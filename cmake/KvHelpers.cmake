# kv_add_library(<target> [SUBDIRS <dir>...] LINK <libs>)
# Each subsystem folder is one library; its sources are the .cpp/.h files directly in the folder
# and in the sub-folders named by SUBDIRS (a folder's rooms by concern).
function(kv_add_library target)
  cmake_parse_arguments(KV "" "" "LINK;PRIVATE_LINK;SUBDIRS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(_sub ${KV_SUBDIRS})
    file(GLOB _subsrc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/*.h)
    list(APPEND _src ${_subsrc})
  endforeach()
  if(NOT _src)
    # A folder whose units are not written yet still offers its target to its dependents.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${KV_LINK})
    return()
  endif()
  add_library(${target} STATIC ${_src})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${KV_LINK} PRIVATE ${KV_PRIVATE_LINK})
endfunction()

# kv_add_tests(<prefix> LINK <libs>): one test executable per tests/*_test.cpp, so a broken test
# file of one unit never stops the others from building.
function(kv_add_tests prefix)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(KV "WIDGETS" "DIR" "LINK;LABELS" ${ARGN})
  if(NOT KV_DIR)
    set(KV_DIR tests)
  endif()
  # Widget tests get a main() with a QApplication; the rest a QCoreApplication.
  set(_support kv_testsupport)
  if(KV_WIDGETS)
    set(_support kv_testsupport_widgets)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${KV_DIR}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    set(_exe ${prefix}_${_name})
    add_executable(${_exe} ${_t})
    target_link_libraries(${_exe} PRIVATE ${KV_LINK} ${_support} GTest::gtest GTest::gmock)
    target_compile_definitions(${_exe} PRIVATE KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${KV_DIR}"
                                              KV_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
    # *Large_test.cpp files hold the multi-gigabyte cases: label "long", a longer time-out.
    set(_labels ${prefix} ${KV_LABELS})
    set(_timeout 300)
    if(_name MATCHES "Large_test$")
      list(APPEND _labels long)
      set(_timeout 1800)
    endif()
    # gtest_discover_tests flattens a list given in PROPERTIES into name/value pairs (two labels
    # would eat the time-out), so the properties come from a script ctest reads after the
    # discovered tests.
    gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 60 TEST_LIST ${_exe}_TESTS)
    set(_props "${CMAKE_CURRENT_BINARY_DIR}/${_exe}_properties.cmake")
    file(WRITE ${_props}
         "if(${_exe}_TESTS)\n"
         "  set_tests_properties(\${${_exe}_TESTS} PROPERTIES LABELS \"${_labels}\" TIMEOUT ${_timeout}\n"
         "                       ENVIRONMENT \"QT_QPA_PLATFORM=offscreen\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
  endforeach()
endfunction()
