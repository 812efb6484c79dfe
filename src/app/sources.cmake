# Files of src/app: the top of the program, which creates every page. Nothing includes it.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_ui PRIVATE
  ${_here}/CDlg_About.cpp
  ${_here}/CDlg_Log.cpp
  ${_here}/CDlg_Main.cpp
  ${_here}/CPageTab.cpp
  ${_here}/CToolApp.cpp
  ${_here}/CTrayNotifyIcon.cpp
  ${_here}/ProductSettings.cpp
  ${_here}/SystemDialogs.cpp
)
# The command line needs no Qt: it runs before the application object exists.
target_sources(norvale_logic PRIVATE ${_here}/CommandLine.cpp)
