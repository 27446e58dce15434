# Start-up and memory of the launcher's window against a bare WebKitGTK window
# (bench/app/run.sh); a big share link pasted, synchronised and shown in the
# window (bench/app/big_link.sh).
if(ORVIK_WITH_GUI AND TARGET orvik_launcher)
  pkg_check_modules(ORVIK_X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(ORVIK_BENCH_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(bench_first_paint ${CMAKE_CURRENT_SOURCE_DIR}/app/first_paint.cc)
  target_link_libraries(bench_first_paint PRIVATE PkgConfig::ORVIK_X11)
  add_executable(bench_blank_web_view ${CMAKE_CURRENT_SOURCE_DIR}/app/blank_web_view.cc)
  target_link_libraries(bench_blank_web_view PRIVATE PkgConfig::ORVIK_BENCH_GUI)
  add_executable(bench_big_link ${CMAKE_CURRENT_SOURCE_DIR}/app/big_link_window.cc)
  target_link_libraries(bench_big_link PRIVATE orvik_app)
  target_compile_definitions(bench_big_link PRIVATE
    ORVIK_BENCH_MARKS_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/app/big_link_marks.js")
endif()
