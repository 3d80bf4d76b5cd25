# Address and undefined-behaviour sanitizers, carried by one interface target
# like the warnings: every target of ours links formulaclip_warnings, which
# brings this one along, so the application, its libraries, the tests and the
# tools the tests start are all instrumented, and nothing else is. Qt and the
# other system libraries stay uninstrumented; ASan still sees their heap, so
# leak reports from them are suppressed by name in tests/sanitizers/lsan.supp.
#
# -fno-sanitize-recover: an undefined-behaviour report ends the process, so a test
# cannot pass over one. -O1 keeps the tests' run time close to a release build's
# order of magnitude while stack traces stay exact.
#
# clang 14 cannot emit UBSan's "function" check (calls through a pointer of another
# function type) in coroutine frames ("Cannot represent a difference across
# sections"); every other check stays on.
add_library(formulaclip_sanitizers INTERFACE)
if(FORMULACLIP_SANITIZE)
  set(_sanitizeFlags -fsanitize=address,undefined -fno-sanitize=function
                     -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(formulaclip_sanitizers INTERFACE ${_sanitizeFlags} -O1)
  target_link_options(formulaclip_sanitizers INTERFACE ${_sanitizeFlags})
endif()
target_link_libraries(formulaclip_warnings INTERFACE formulaclip_sanitizers)
