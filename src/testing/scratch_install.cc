/*
 * Lays out bin/ and etc/ under a temporary directory and gives a command callbacks that read this
 * object's public fields at each call, so a test can change an error text between two runs.
 */
#include "testing/scratch_install.h"

#include <filesystem>

#include "base/path.h"
#include "lockfile/lock_system.h"

namespace tavik::test {

// Makes only the directories; a test that wants a hosts file writes it with writeHosts().
ScratchInstall::ScratchInstall()
    : bin_(dir_.File("bin")), hosts_(JoinPath(dir_.File("etc"), "hosts")) {
  std::filesystem::create_directory(bin_);
  std::filesystem::create_directory(dir_.File("etc"));
}

std::string ScratchInstall::lockPath() const { return JoinPath(bin_, kLockFileName); }

void ScratchInstall::writeHosts(std::string_view text) const { WriteTestFile(hosts_, text); }

std::string ScratchInstall::hosts() const { return ReadTestFile(hosts_); }

// Lists every entry of bin/, in whatever order the directory iterator gives.
std::vector<std::string> ScratchInstall::leftovers() const {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(bin_)) {
    found.push_back(e.path().filename().string());
  }
  return found;
}

HostsEnvironment ScratchInstall::hostsEnvironment() {
  return HostsEnvironment{
      .hostsFilePath = [this]() -> Result<std::string> {
        // Counted before the error check, so failed lookups count too.
        ++pathLookups;
        if (!hostsError.empty()) return Fail(hostsError);
        return hosts_;
      },
      .executablePath = [this]() -> Result<std::string> {
        if (!exeError.empty()) return Fail(exeError);
        return JoinPath(bin_, "tavik");
      },
      .acquireLock =
          [this](const std::string& dir, const std::string& hostsPath) {
            return AcquireWith(dir, hostsPath, lockSystem);
          },
  };
}

}  // namespace tavik::test
