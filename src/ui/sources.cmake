# Files of src/ui: the widget toolkit every page builds on.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/Clock.cpp
  ${_here}/LineStore.cpp
  ${_here}/PrefaultedBlock.cpp
  ${_here}/SessionTable.cpp
)
target_sources(norvale_ui PRIVATE
  ${_here}/CDialogPage.cpp
  ${_here}/CExtentListBox.cpp
  ${_here}/CExtentListBoxPaint.cpp
  ${_here}/CIPAddressCtrl.cpp
  ${_here}/DialogBuilder.cpp
  ${_here}/DialogStretch.cpp
  ${_here}/DrawnLine.cpp
  ${_here}/Icons.cpp
  ${_here}/LineListModel.cpp
  ${_here}/LineMeasure.cpp
  ${_here}/Prompts.cpp
  ${_here}/SocketWatch.cpp
  ${_here}/SystemLog.cpp
  ${_here}/TableSaver.cpp
  ${_here}/WorkerQueue.cpp
)
