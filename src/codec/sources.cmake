# Files of src/codec: text and payload conversions, the data-command file, and the message
# engines (framing, check bytes, escapes, replies by rule and their file), all Qt-free but for
# the header-only QString bridge CodePageText.h.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/ByteSearch.cpp
  ${_here}/Checksum.cpp
  ${_here}/DataCommandFile.cpp
  ${_here}/Escapes.cpp
  ${_here}/Framer.cpp
  ${_here}/GbkTable.cpp
  ${_here}/MessageSettings.cpp
  ${_here}/PayloadCodec.cpp
  ${_here}/ReplyRules.cpp
  ${_here}/ReplyRulesFile.cpp
  ${_here}/TextCodec.cpp
)
