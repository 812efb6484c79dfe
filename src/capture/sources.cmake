# Files of src/capture. Paths are relative to this folder.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/HexViewGeometry.cpp
)
target_sources(norvale_ui PRIVATE
  ${_here}/CHexView.cpp
)
