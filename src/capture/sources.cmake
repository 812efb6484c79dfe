# Files of src/capture. Paths are relative to this folder.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/CaptureEngine.cpp
  ${_here}/CaptureSource.cpp
  ${_here}/HelperCapture.cpp
  ${_here}/HexViewGeometry.cpp
  ${_here}/HexViewGeometryInput.cpp
  ${_here}/LinkHeader.cpp
  ${_here}/PacketDecode.cpp
  ${_here}/PacketRecorder.cpp
  ${_here}/PacketRow.cpp
  ${_here}/RowBytes.cpp
  ${_here}/PacketStore.cpp
  ${_here}/PcapSave.cpp
  ${_here}/PcapStreamParser.cpp
  ${_here}/PcapWriter.cpp
)
target_sources(norvale_ui PRIVATE
  ${_here}/CDlg_Packet.cpp
  ${_here}/CHexView.cpp
  ${_here}/PacketListAccessible.cpp
  ${_here}/PacketListModel.cpp
)
