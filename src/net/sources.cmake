# Files of src/net. Paths are relative to this folder.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/Adapters.cpp
  ${_here}/Datagram.cpp
  ${_here}/EventFd.cpp
  ${_here}/LocalHostEntry.cpp
  ${_here}/NetAddress.cpp
  ${_here}/NetworkCheck.cpp
  ${_here}/OutQueue.cpp
  ${_here}/PeerText.cpp
  ${_here}/ReaderThread.cpp
  ${_here}/Resolve.cpp
  ${_here}/SerialDevices.cpp
  ${_here}/SerialPort.cpp
  ${_here}/Socket.cpp
  ${_here}/StreamRead.cpp
  ${_here}/SystemError.cpp
  ${_here}/Tls.cpp
  ${_here}/TlsFiles.cpp
  ${_here}/WriteAll.cpp
)
