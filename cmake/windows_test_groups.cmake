# The Windows tests run two at a time (most of an end-to-end test is waiting on the agent's
# timers), but never two that share the desktop: tests that look at windows, focus, the tray or
# the screen, or change the shared prefix's autostart and environment values, hold the
# "desktop" lock; the tests that only talk to servers through the agent hold "network". So at
# most one of each runs at once.
set(BRELMO_DESKTOP_TESTS portable_tests_win win32_tests win32_tests_warsaw e2e_test_ui e2e_test_shell
    e2e_test_installer e2e_test_preview_frames)
get_property(brelmo_all_tests DIRECTORY PROPERTY TESTS)
foreach(test_name ${brelmo_all_tests})
  if(test_name IN_LIST BRELMO_DESKTOP_TESTS)
    set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK desktop)
  else()
    set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK network)
  endif()
endforeach()

# The Win32 suite slows to several minutes beside the fault tests (their floods keep the
# wineserver busy), so those two never run together either.
foreach(test_name win32_tests e2e_test_faults)
  if(TEST ${test_name})
    get_test_property(${test_name} RESOURCE_LOCK locks)
    set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK "${locks};busy_wineserver")
  endif()
endforeach()

# The two longest tests, one of each lock, start first; the short ones fill in beside them.
foreach(test_name e2e_test_ui e2e_test_faults)
  if(TEST ${test_name})
    set_tests_properties(${test_name} PROPERTIES COST 1000)
  endif()
endforeach()
