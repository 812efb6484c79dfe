# Files of src/res.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/Templates.cpp
)
