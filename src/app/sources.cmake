# Files of src/app.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/Clock.cpp
)
target_sources(norvale_ui PRIVATE
  ${_here}/CDialogPage.cpp
  ${_here}/CDlg_About.cpp
  ${_here}/CDlg_Log.cpp
  ${_here}/CDlg_Main.cpp
  ${_here}/CExtentListBox.cpp
  ${_here}/CIPAddressCtrl.cpp
  ${_here}/CPageTab.cpp
  ${_here}/CToolApp.cpp
  ${_here}/CTrayNotifyIcon.cpp
  ${_here}/DialogBuilder.cpp
  ${_here}/Icons.cpp
  ${_here}/LineListModel.cpp
  ${_here}/ProductSettings.cpp
  ${_here}/Prompts.cpp
  ${_here}/SystemLog.cpp
)
