# add_unit_test(NAME name SOURCES ... LIBS ... [GUI])
# One Qt Test program per unit. GUI tests need a display: the test script runs
# ctest inside Xvfb, and those tests are labelled so they can be picked out.
function(add_unit_test)
  cmake_parse_arguments(T "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test formulaclip_warnings formulaclip_test_include_root ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(T_GUI)
    set_tests_properties(${T_NAME} PROPERTIES LABELS gui
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;QSG_RENDER_LOOP=basic;QT_QUICK_CONTROLS_STYLE=Material")
  else()
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  # The JavaScript interpreter, as the application switches to at its start
  # (src/ui/widgets/app/process_setup.h): tests that typeset without the
  # application would otherwise run Qt 6.4's JIT, which crashes now and then
  # when a formula is interrupted.
  set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT "QV4_FORCE_INTERPRETER=1")
endfunction()
