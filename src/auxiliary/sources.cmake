# Files of src/auxiliary. Paths are relative to this folder.
set(_here ${CMAKE_CURRENT_LIST_DIR})
target_sources(norvale_logic PRIVATE
  ${_here}/CDesCipher.cpp
  ${_here}/DesDefaults.cpp
)
target_sources(norvale_ui PRIVATE
  ${_here}/CDlg_Html_Xf.cpp
  ${_here}/CDlg_IpInfo.cpp
  ${_here}/CWebBrowser2.cpp
  ${_here}/HtmlBounds.cpp
)
