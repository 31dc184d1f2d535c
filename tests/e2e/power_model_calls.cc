// Prints, one a line, the calls that the hosts-file manager makes on the power-cut model of
// the file system for one command's edit of a hosts file, and "Report" once the write has
// succeeded: the sequence that power_order_e2e.py lays beside the real program's system
// calls. The file is /etc/hosts in the model, the backup directory /bin.
//
//   power_model_calls <hosts file> add <name> <address> | delete <name> | delete-all
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostfile/hostfile.h"
#include "hostfile/managed.h"
#include "testing/power_filesystem.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: power_model_calls <hosts file> add <name> <address> | delete <name> | "
               "delete-all\n");
  return 2;
}

bool edit(tavik::HostsFile& file, const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "add") {
    file.ManagedContent = tavik::AddEntries(file.ManagedContent, {{args[2], args[1]}});
  } else if (args.size() == 2 && args[0] == "delete") {
    file.ManagedContent = tavik::RemoveByHostname(file.ManagedContent, {args[1]});
  } else if (args.size() == 1 && args[0] == "delete-all") {
    file.ManagedContent.clear();
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) return usage();

  tavik::test::PowerFileSystem fs;
  fs.SetFile("/etc/hosts", bytes.str());
  tavik::Manager manager(fs);
  tavik::Result<tavik::HostsFile> file = manager.Read("/etc/hosts");
  if (!file || !edit(*file, std::vector<std::string>(argv + 2, argv + argc))) return usage();
  tavik::Status written = manager.Write(*file, "/bin");
  for (const std::string& call : fs.calls()) std::printf("%s\n", call.c_str());
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().message().c_str());
    return 1;
  }
  std::printf("Report\n");
  return 0;
}
