# The cron tests install the user's crontab and start cron: never two at once.
foreach(_name IN LISTS scheduler_Large_test_TESTS)
  if(_name MATCHES "CronFiringTest")
    set_tests_properties("${_name}" PROPERTIES RESOURCE_LOCK crontab)
  endif()
endforeach()
