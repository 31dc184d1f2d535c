// The entry of the Windows test binaries. They end the way the program ends (see
// src/main/main.cc): at once when the tests have run, without static destructors or library
// clean-up, as tasks that nobody waits for any more (the losers of a parallel race) may
// still be inside a socket call. Tearing things down under them was seen to hang a test
// binary at its end under wine on a loaded machine.
#include <gmock/gmock.h>
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;  // not reached
}
