# The window (Qt 6 Widgets): the library vorpane_gui and the executable `vorpane`.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(vorpane_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/main_form.cpp ${CMAKE_CURRENT_LIST_DIR}/main_form.h)
target_link_libraries(vorpane_gui PUBLIC vorpane_core Qt6::Widgets)

add_executable(vorpane ${CMAKE_CURRENT_LIST_DIR}/gui_main.cpp)
target_link_libraries(vorpane PRIVATE vorpane_gui)
