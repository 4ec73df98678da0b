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
  _kv_use_shared_pch(${target} lib "${KV_LINK}")
endfunction()

# Most targets declare no QObject: Qt's moc would find nothing there, yet its step and its
# (empty) compilation unit, which loads the target's precompiled header of 130-330 MB, cost a
# few seconds each, over a hundred times. Those targets go without it; AUTOMOC looks at the
# sources and at the headers of the same name beside them, and so does this.
function(_kv_moc_only_where_needed target)
  get_target_property(_srcs ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(_s IN LISTS _srcs)
    if(NOT IS_ABSOLUTE ${_s})
      set(_s ${_dir}/${_s})
    endif()
    get_filename_component(_base ${_s} NAME_WLE)
    get_filename_component(_at ${_s} DIRECTORY)
    foreach(_f ${_s} ${_at}/${_base}.h)
      if(EXISTS ${_f})
        file(STRINGS ${_f} _hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
        if(_hits)
          # Each class's moc output compiles with its own file (#include "moc_<name>.cpp"), so
          # the unit AUTOMOC still makes is empty: without the precompiled header it costs
          # nothing, with it seconds.
          get_target_property(_bin ${target} BINARY_DIR)
          set_source_files_properties(${_bin}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                                      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# kv_moc_only_where_needed(<dir>): the above for every library and program below dir.
function(kv_moc_only_where_needed dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    get_target_property(_moc ${_t} AUTOMOC)
    if(_moc AND _type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      _kv_moc_only_where_needed(${_t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    kv_moc_only_where_needed(${_d})
  endforeach()
endfunction()

# kv_unity_libraries(<dir>): every library of the tree below dir (the kv_ ones, not the holders
# of precompiled headers) compiles its files KV_UNITY_LIBS_BATCH to one unit: the headers they
# share are parsed and their templates instantiated once per batch, about half the compile time
# of one by one.
# The files of a library therefore keep their file-local names apart.
function(kv_unity_libraries dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY" AND _t MATCHES "^kv_" AND NOT _t MATCHES "^kv_pch_")
      set_target_properties(${_t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KV_UNITY_LIBS_BATCH})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    kv_unity_libraries(${_d})
  endforeach()
endfunction()

# The headers nearly every unit parses are precompiled once per kind of target (library or test)
# and by whether it uses widgets, by a holder target, and the others reuse its header: one per
# target would be 100-200 MB each, over 15 GB for the tree, more than a CI machine's disk may hold.
# GCC refuses a shared header (-Winvalid-pch says so) where a macro defined when it was made is
# not defined alike where it is used, or where a macro the header tests is defined only there.
# The holder therefore links only the Qt modules whose headers it holds, so its macros are a
# subset of every user's; of the modules' QT_<MODULE>_LIB defines, only QtTest's headers test
# any (QT_GUI_LIB, QT_WIDGETS_LIB, QT_NETWORK_LIB), which is why the network module picks a
# holder of its own among the widget tests. Qt's test module defines QT_TESTCASE_BUILDDIR and
# _SOURCEDIR per folder, which only QTEST_MAIN and QFINDTESTDATA read, neither used here, so they
# are dropped. Clang refuses a header whose sanitizer flags differ from the unit's: a build that
# instruments some targets (KV_FUZZ) instruments all, the holders with them.
# The tests' own code is compiled without optimisation: it only drives the product's code (built
# as configured) and optimising the expanded assertion macros cost well over half of each test
# file's compile time.
set(KV_TEST_OPT -O0)

set(KV_LIB_PCH_HEADERS <QString> <QStringList> <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo>
    <vector> <memory>)
set(KV_TEST_PCH_HEADERS
    <gtest/gtest.h> <gmock/gmock.h>
    <QByteArray> <QDateTime> <QDir> <QDirIterator> <QFile> <QFileInfo> <QProcess> <QString>
    <QStringList> <QTemporaryDir> <QThread>
    <functional> <memory> <string> <vector>
    "${CMAKE_SOURCE_DIR}/testsupport/TestSupport.h")

# The Qt modules reaching a target through the libraries it links.
function(_kv_link_closure qt_out)
  set(_todo ${ARGN})
  set(_seen)
  set(_qt)
  while(_todo)
    list(POP_FRONT _todo _lib)
    if(_lib IN_LIST _seen OR NOT TARGET ${_lib})
      continue()
    endif()
    list(APPEND _seen ${_lib})
    if(_lib MATCHES "^Qt6::[A-Za-z]+$")
      list(APPEND _qt ${_lib})
    endif()
    get_target_property(_alias ${_lib} ALIASED_TARGET)
    if(_alias)
      list(APPEND _todo ${_alias})
      continue()
    endif()
    get_target_property(_deps ${_lib} INTERFACE_LINK_LIBRARIES)
    foreach(_x IN LISTS _deps)
      if(_x AND NOT _x MATCHES "\\$<")
        list(APPEND _todo ${_x})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES _qt)
  set(${qt_out} ${_qt} PARENT_SCOPE)
endfunction()

# Gives target the shared precompiled header of its kind (lib or test) and of the Qt modules it
# reaches, making the holder that compiles it the first time one is asked for.
function(_kv_use_shared_pch target kind links)
  _kv_link_closure(_qt ${links})
  set(_mods Qt6::Core)
  if(Qt6::Widgets IN_LIST _qt)
    list(APPEND _mods Qt6::Widgets)
    if(kind STREQUAL "test" AND Qt6::Test IN_LIST _qt)
      list(APPEND _mods Qt6::Test)
      if(Qt6::Network IN_LIST _qt)
        list(APPEND _mods Qt6::Network)
      endif()
    endif()
  endif()
  string(REPLACE "Qt6::" "" _key "${kind};${_mods}")
  string(REPLACE ";" "_" _key "${_key}")
  string(TOLOWER ${_key} _key)
  set(holder kv_pch_${_key})
  if(NOT TARGET ${holder})
    set(_src ${CMAKE_BINARY_DIR}/pch/${holder}.cpp)
    if(NOT EXISTS ${_src})
      file(WRITE ${_src} "// Only compiles the shared precompiled header.\n")
    endif()
    add_library(${holder} STATIC ${_src})
    target_include_directories(${holder} PRIVATE ${CMAKE_SOURCE_DIR})
    set_target_properties(${holder} PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${holder} PRIVATE -fpch-preprocess -Winvalid-pch -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
    if(kind STREQUAL "test")
      # Must match the test programs' level, or GCC refuses the header (__OPTIMIZE__).
      target_compile_options(${holder} PRIVATE ${KV_TEST_OPT})
      set(_headers ${KV_TEST_PCH_HEADERS})
      target_link_libraries(${holder} PRIVATE ${_mods} GTest::gtest GTest::gmock)
    else()
      set(_headers ${KV_LIB_PCH_HEADERS})
      target_link_libraries(${holder} PRIVATE ${_mods})
    endif()
    if(Qt6::Widgets IN_LIST _mods)
      list(APPEND _headers <QtWidgets/QtWidgets>)
    endif()
    if(Qt6::Test IN_LIST _mods)
      list(APPEND _headers <QtTest/QTest>)
    endif()
    target_precompile_headers(${holder} PRIVATE ${_headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
  target_compile_options(${target} PRIVATE -fpch-preprocess -Winvalid-pch -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
endfunction()

# kv_add_tests(<prefix> [DIR <dir>] [WIDGETS] LINK <libs> [LABELS <labels>]): the tests/*_test.cpp
# files of a room built into one executable named after the folder (foundation/files/tests ->
# foundation_files_test), so a build links and discovers one program per room instead of one per
# unit; the *Large_test.cpp files (multi-gigabyte cases) go into a second one (<name>_Large_test)
# with label "long" and a longer time-out. ctest still lists every test case on its own, labelled
# <prefix>. The ThreadSanitizer build, which builds only the units it checks, keeps one executable
# per unit (<prefix>_<Unit>_test), except for the rooms in KV_TSAN_ROOMS whose tests it checks
# whole, in unity batches (the ThreadSanitizer build of its targets took 28 % less processor time).
function(kv_add_tests prefix)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(KV "WIDGETS" "DIR" "LINK;LABELS" ${ARGN})
  if(NOT KV_DIR)
    set(KV_DIR tests)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${KV_DIR}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  file(RELATIVE_PATH _room ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${KV_DIR})
  string(REGEX REPLACE "/?tests$" "" _room "${_room}")
  string(REPLACE "/" "_" _room "${_room}")
  set(_small)
  set(_large)
  foreach(_t ${_tests})
    if(_t MATCHES "Large_test\\.cpp$")
      list(APPEND _large ${_t})
    else()
      list(APPEND _small ${_t})
    endif()
  endforeach()
  if(KV_TSAN AND NOT prefix IN_LIST KV_TSAN_ROOMS)
    foreach(_t ${_tests})
      get_filename_component(_name ${_t} NAME_WE)
      _kv_test_executable(${prefix}_${_name} "${_t}")
      set_property(GLOBAL PROPERTY KV_TEST_TARGET_${prefix}_${_name} ${prefix}_${_name})
    endforeach()
    return()
  endif()
  if(_small)
    _kv_test_executable(${_room}_test "${_small}")
  endif()
  if(_large)
    _kv_test_executable(${_room}_Large_test "${_large}")
  endif()
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    if(_t MATCHES "Large_test\\.cpp$")
      set_property(GLOBAL PROPERTY KV_TEST_TARGET_${prefix}_${_name} ${_room}_Large_test)
    else()
      set_property(GLOBAL PROPERTY KV_TEST_TARGET_${prefix}_${_name} ${_room}_test)
    endif()
  endforeach()
endfunction()

# kv_test_targets(<var> <prefix> <Unit>_test or its .cpp path...): the test executables that hold
# these units' tests (one per unit or one per room, see kv_add_tests), each once; units without
# tests are left out.
function(kv_test_targets var prefix)
  set(_targets)
  foreach(_arg ${ARGN})
    get_filename_component(_unit ${_arg} NAME_WE)
    get_property(_t GLOBAL PROPERTY KV_TEST_TARGET_${prefix}_${_unit})
    if(_t AND TARGET ${_t})
      list(APPEND _targets ${_t})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _targets)
  set(${var} ${_targets} PARENT_SCOPE)
endfunction()

# One test executable from the sources in _srcs, with the arguments of kv_add_tests in scope.
macro(_kv_test_executable _exe _srcs)
  # Widget tests get a main() with a QApplication; the rest a QCoreApplication.
  set(_support kv_testsupport)
  if(KV_WIDGETS)
    set(_support kv_testsupport_widgets)
  endif()
  add_executable(${_exe} ${_srcs})
  target_compile_options(${_exe} PRIVATE ${KV_TEST_OPT})
  # ctest starts a test program once per test: a program placed at a fixed address has no
  # relocations to apply at each start, about a fifth of a sanitizer build's start-up.
  # (ThreadSanitizer keeps position-independent programs, the layout its shadow memory expects.)
  if(NOT KV_TSAN)
    target_link_options(${_exe} PRIVATE -no-pie)
  endif()
  target_link_libraries(${_exe} PRIVATE ${KV_LINK} ${_support} GTest::gtest GTest::gmock)
  target_compile_definitions(${_exe} PRIVATE KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${KV_DIR}"
                                            KV_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  # The GoogleTest and Qt headers every test file parses, compiled once for all of them.
  _kv_use_shared_pch(${_exe} test "${KV_LINK};${_support};GTest::gtest;GTest::gmock")
  # Loading that header is a large share of a test file's compile: batches load it once.
  # The files of a room therefore keep their file-local names apart.
  if(KV_UNITY_TESTS)
    set_target_properties(${_exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KV_UNITY_TESTS_BATCH})
    # A batch includes its test files as headers: GCC then warns about every fixture kept in
    # an anonymous namespace, which is what a test file's own names are meant to be.
    target_compile_options(${_exe} PRIVATE -Wno-subobject-linkage)
  endif()
  set(_labels ${prefix} ${KV_LABELS})
  set(_timeout 300)
  set(_cost 1)
  # The end-to-end tests run the real programs, often against servers, seconds each: their groups
  # start before the unit tests, which then fill the end of the run instead of a long group.
  if(_labels MATCHES "(^|;)(shell|taskeditor_forms)(;|$)")
    set(_cost 10)
  endif()
  set(_group ${KV_TEST_GROUP})
  if("${_exe}" MATCHES "Large_test$")
    list(APPEND _labels long)
    set(_timeout 1800)
    # ctest starts the costliest tests first: the long ones then run beside the rest instead of
    # after them. (It learns real costs from earlier runs in the same build folder.) Each runs on
    # its own, for the same reason.
    set(_cost 1000)
    set(_group 1)
  endif()
  # The program lists its tests after each link; ctest reads the groups that listing gave, then
  # their properties. A group's time-out is its tests' (up to four of them: a hung test should not
  # hold the run for long) and grows with KV_TIME_SCALE (a busy machine), read when ctest runs.
  # Only a test run alone shows as skipped: ctest's skip pattern would hide a failure beside it.
  set(_groups "${CMAKE_CURRENT_BINARY_DIR}/${_exe}_groups.cmake")
  add_custom_command(TARGET ${_exe} POST_BUILD
                     COMMAND "${CMAKE_COMMAND}" -D "KV_EXE=$<TARGET_FILE:${_exe}>" -D "KV_OUT=${_groups}"
                             -D "KV_GROUP=${_group}" -D "KV_LIST_VAR=${_exe}_TESTS"
                             -P "${PROJECT_SOURCE_DIR}/cmake/KvTestGroups.cmake"
                     VERBATIM)
  set_property(TARGET ${_exe} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/KvTestGroups.cmake")
  set(_props "${CMAKE_CURRENT_BINARY_DIR}/${_exe}_properties.cmake")
  file(WRITE ${_props}
       "if(EXISTS \"${_groups}\")\n"
       "  include(\"${_groups}\")\n"
       "endif()\n"
       "set(_scale 1)\n"
       "if(\"\$ENV{KV_TIME_SCALE}\" MATCHES \"^([0-9]+)(\\\\.([0-9]*))?$\")\n"
       "  set(_scale \${CMAKE_MATCH_1})\n"
       "  if(CMAKE_MATCH_3 MATCHES \"[1-9]\")\n"
       "    math(EXPR _scale \"\${_scale} + 1\")\n"
       "  endif()\n"
       "  if(_scale LESS 1)\n"
       "    set(_scale 1)\n"
       "  endif()\n"
       "endif()\n"
       "set(_index 0)\n"
       "foreach(_name IN LISTS ${_exe}_TESTS)\n"
       "  list(GET ${_exe}_TESTS_COUNTS \${_index} _count)\n"
       "  math(EXPR _index \"\${_index} + 1\")\n"
       "  set(_held \${_count})\n"
       "  if(_held GREATER 4)\n"
       "    set(_held 4)\n"
       "  endif()\n"
       "  math(EXPR _timeout \"${_timeout} * \${_held} * \${_scale}\")\n"
       "  math(EXPR _cost \"${_cost} * \${_count}\")\n"
       "  set_tests_properties(\"\${_name}\" PROPERTIES LABELS \"${_labels}\" TIMEOUT \${_timeout} COST \${_cost}\n"
       "                       ENVIRONMENT \"QT_QPA_PLATFORM=offscreen\")\n"
       "  if(_count EQUAL 1)\n"
       "    set_tests_properties(\"\${_name}\" PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n"
       "  endif()\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
endmacro()
