# Files of src/codec: text and payload conversions and the data-command file, all Qt-free but for
# the header-only QString bridge CodePageText.h.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/DataCommandFile.cpp
  ${_here}/GbkTable.cpp
  ${_here}/PayloadCodec.cpp
  ${_here}/TextCodec.cpp
)
