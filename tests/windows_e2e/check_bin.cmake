# Fails when the program's folder holds a WebView2 loader other than the
# SDK's, or any file of the end-to-end stand-ins.
#   cmake -DBIN=<bin> -DSDK_LOADER=<sdk x64/WebView2Loader.dll> -P check_bin.cmake
file(SHA256 ${SDK_LOADER} expected)
if(NOT EXISTS ${BIN}/WebView2Loader.dll)
  message(FATAL_ERROR "${BIN}/WebView2Loader.dll is missing")
endif()
file(SHA256 ${BIN}/WebView2Loader.dll found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${BIN}/WebView2Loader.dll is not the SDK's loader (sha256 ${found}, the SDK's is ${expected}); "
                      "a stand-in must never reach the program's folder")
endif()
foreach(stand_in netsh.exe firewall_stand_in.dll url_recorder.exe pipe_probe.exe)
  if(EXISTS ${BIN}/${stand_in})
    message(FATAL_ERROR "${BIN}/${stand_in} is a test stand-in and must not be in the program's folder")
  endif()
endforeach()
