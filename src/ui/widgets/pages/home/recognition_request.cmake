# The HTTPS exchange with the recognition service, a library of its own so its tests
# link it without the rest of the home page. Included from this folder's CMakeLists.txt.
add_library(formulaclip_recognition_request STATIC
  ${CMAKE_CURRENT_LIST_DIR}/answer_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer_body.h
  ${CMAKE_CURRENT_LIST_DIR}/recognition_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recognition_request.h
  ${CMAKE_CURRENT_LIST_DIR}/tcp_no_delay.h)
if(WIN32)
  target_sources(formulaclip_recognition_request PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tcp_no_delay_windows.cpp)
else()
  target_sources(formulaclip_recognition_request PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tcp_no_delay_linux.cpp)
endif()
target_link_libraries(formulaclip_recognition_request
  PUBLIC formulaclip_entities Qt6::Network QCoro6::Core formulaclip_include_root
  PRIVATE formulaclip_warnings)
# The service's scheme and host are fixed at build time (top-level cache variable).
target_compile_definitions(formulaclip_recognition_request
  PRIVATE "RECOGNITION_BASE_URL=\"${RECOGNITION_BASE_URL}\"")
