# Files of src/cli: the command-line program norvale-cli. It builds on the Qt-free engines only
# (norvale_logic), so it needs no display and no Qt; its targets are in CMakeLists.txt here.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_BINARY_DIR}/cli)
