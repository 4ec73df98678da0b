# Run after a test program is linked (cmake -P): lists its tests and writes the ctest file that
# registers them in groups. Each group is one start of the program with an explicit
# --gtest_filter of at most KV_GROUP tests of one suite. Starting a test program costs about
# 0.06-0.25 s of processor time (0.4-0.7 s under AddressSanitizer), mostly the dynamic linker, so one
# start per test cost more than many of the tests themselves.
#   -D KV_EXE=<program> -D KV_OUT=<ctest file> -D KV_GROUP=<tests per group> -D KV_LIST_VAR=<name>
# The file sets KV_LIST_VAR to the names of the groups and KV_LIST_VAR_COUNTS to how many tests
# each holds, for the properties applied after it.
# Names start with the program's, since suites of one name live in several programs and ctest
# sets properties by name: "<program>:Suite.Test" for a group of one test, "<program>:Suite.*" for
# a suite in one group, "<program>:Suite.*[k/n]" for a suite in several.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${KV_EXE}" --gtest_list_tests
                OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _rc TIMEOUT 120)
if(NOT _rc EQUAL 0)
  file(REMOVE "${KV_OUT}")
  message(FATAL_ERROR "${KV_EXE} --gtest_list_tests failed (${_rc}):\n${_listing}\n${_errors}")
endif()

# gtest prints "Suite." (and "  # TypeParam = ..." for typed suites) and then each test indented
# by two spaces ("  Name  # GetParam() = ..." for value-parameterised ones).
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_suites)
set(_suite)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    if(_suite MATCHES "(^|/)DISABLED_")
      set(_suite)
    else()
      # By position, not by name: two suites whose names map to one identifier would share a
      # list, and one's tests would be dropped.
      list(LENGTH _suites _id)
      list(APPEND _suites "${_suite}")
      set(_tests_${_id})
    endif()
  elseif(_suite AND _line MATCHES "^  ([^ #]+)")
    set(_test "${CMAKE_MATCH_1}")
    if(NOT _test MATCHES "^DISABLED_")
      list(APPEND _tests_${_id} "${_test}")
    endif()
  endif()
endforeach()

if(NOT KV_GROUP OR KV_GROUP LESS 1)
  set(KV_GROUP 1)
endif()
get_filename_component(_program "${KV_EXE}" NAME)
set(_script "set(${KV_LIST_VAR})\nset(${KV_LIST_VAR}_COUNTS)\n")
set(_id -1)
foreach(_suite IN LISTS _suites)
  math(EXPR _id "${_id} + 1")
  list(LENGTH _tests_${_id} _count)
  if(_count EQUAL 0)
    continue()
  endif()
  math(EXPR _parts "(${_count} + ${KV_GROUP} - 1) / ${KV_GROUP}")
  set(_part 0)
  set(_index 0)
  set(_filter)
  foreach(_test IN LISTS _tests_${_id})
    list(APPEND _filter "${_suite}.${_test}")
    math(EXPR _index "${_index} + 1")
    math(EXPR _left "${_count} - ${_index}")
    list(LENGTH _filter _held)
    if(_held EQUAL KV_GROUP OR _left EQUAL 0)
      math(EXPR _part "${_part} + 1")
      if(_held EQUAL 1)
        set(_name "${_program}:${_suite}.${_test}")
      elseif(_parts EQUAL 1)
        set(_name "${_program}:${_suite}.*")
      else()
        set(_name "${_program}:${_suite}.*[${_part}/${_parts}]")
      endif()
      list(JOIN _filter ":" _joined)
      string(APPEND _script
             "add_test([==[${_name}]==] [==[${KV_EXE}]==] [==[--gtest_filter=${_joined}]==])\n"
             "list(APPEND ${KV_LIST_VAR} [==[${_name}]==])\n"
             "list(APPEND ${KV_LIST_VAR}_COUNTS ${_held})\n")
      set(_filter)
    endif()
  endforeach()
endforeach()
file(WRITE "${KV_OUT}" "${_script}")
