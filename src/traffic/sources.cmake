# Files of src/traffic.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_ui PRIVATE
  ${_here}/MessageSettingsDialog.cpp
  ${_here}/PageMessages.cpp
  ${_here}/ReplyRulesDialog.cpp
  ${_here}/TrafficPage.cpp
)
