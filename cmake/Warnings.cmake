# One interface target that carries our warning set; every target of ours links it,
# so nothing touches the global flags.
add_library(formulaclip_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(formulaclip_warnings INTERFACE -Wall -Wextra -Wpedantic)
elseif(MSVC)
  target_compile_options(formulaclip_warnings INTERFACE /W4 /permissive-)
endif()
