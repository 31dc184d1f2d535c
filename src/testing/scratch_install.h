// A scratch installation for the tests of the commands: the program in bin/, the hosts file
// in etc/, and the instance lock on a fake clock, so that waiting for another run's lock
// takes no time. Its environment finds these paths, or fails as the test asks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "main/hosts_edit.h"
#include "testing/fake_lock_system.h"
#include "testing/temp_dir.h"

namespace tavik::test {

class ScratchInstall {
 public:
  ScratchInstall();

  const std::string& hostsPath() const { return hosts_; }
  std::string lockPath() const;
  void writeHosts(std::string_view text) const;
  std::string hosts() const;
  // What a finished run must not leave behind in the program's directory.
  std::vector<std::string> leftovers() const;
  // The links of a command run here; they refer to this object, which must outlive them.
  HostsEnvironment hostsEnvironment();

  // When set, finding the hosts file or the executable fails with this text.
  std::string hostsError, exeError;
  int pathLookups = 0;  // how often the hosts file was looked for
  FakeLockSystem lockSystem;

 private:
  ScopedTempDir dir_;
  std::string bin_, hosts_;
};

}  // namespace tavik::test
