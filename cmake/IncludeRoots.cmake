# One include root. Our sources include each other by their path under src/
# ("platform/platform.h", "ui/widgets/snackbar/snack_bar_scope.h"); every
# library of src/ links formulaclip_include_root publicly, so its users get it
# with it. Tests, benchmarks and fuzz targets include their own helpers by
# their path from the repository's root ("tests/support/test_pki.h").
add_library(formulaclip_include_root INTERFACE)
target_include_directories(formulaclip_include_root INTERFACE ${PROJECT_SOURCE_DIR}/src)

add_library(formulaclip_test_include_root INTERFACE)
target_include_directories(formulaclip_test_include_root INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(formulaclip_test_include_root INTERFACE formulaclip_include_root)
