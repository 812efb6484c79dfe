# Files of src/pages. Paths are relative to this folder.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/ClientEngine.cpp
  ${_here}/ClientReceiver.cpp
  ${_here}/MessageAnswer.cpp
  ${_here}/ClientRecording.cpp
  ${_here}/SerialReader.cpp
  ${_here}/SerialSettingsFile.cpp
  ${_here}/TcpReceiver.cpp
  ${_here}/TcpServerEngine.cpp
  ${_here}/UdpReceiver.cpp
  ${_here}/UdpServerEngine.cpp
)
target_sources(norvale_ui PRIVATE
  ${_here}/CDlg_Client.cpp
  ${_here}/CDlg_CmdEdit.cpp
  ${_here}/CDlg_Serial.cpp
  ${_here}/CDlg_TcpServer.cpp
  ${_here}/CDlg_UdpServer.cpp
  ${_here}/PageRecording.cpp
  ${_here}/ServerControls.cpp
)
