# Address and undefined-behaviour sanitizers for every target of the build: the
# application, its libraries, the tests and the tools the tests start. Qt and the
# other system libraries stay uninstrumented; ASan still sees their heap, so leak
# reports from them are suppressed by name in tests/sanitizers/lsan.supp.
#
# -fno-sanitize-recover: an undefined-behaviour report ends the process, so a test
# cannot pass over one. -O1 keeps the tests' run time close to a release build's
# order of magnitude while stack traces stay exact.
#
# clang 14 cannot emit UBSan's "function" check (calls through a pointer of another
# function type) in coroutine frames ("Cannot represent a difference across
# sections"); every other check stays on.
set(_sanitizeFlags -fsanitize=address,undefined -fno-sanitize=function
                   -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${_sanitizeFlags} -O1)
add_link_options(${_sanitizeFlags})
