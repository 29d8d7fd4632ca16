// mftcheck: checks a tree against its manifest, or compares two manifests, and reports each
// difference as a line on standard output. Here its arguments, its usage and its exit status.
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands/check.h"
#include "commands/report.h"
#include "platform/address_space.h"
#include "platform/console.h"
#include "platform/entry.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace {

constexpr int kNoDifferences = 0;
constexpr int kDifferences = 1;
constexpr int kTrouble = 2;

int StatusOf(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::kNoDifferences:
      return kNoDifferences;
    case CheckOutcome::kDifferences:
      return kDifferences;
    case CheckOutcome::kTrouble:
      return kTrouble;
  }
  return kTrouble;
}

constexpr char kUsage[] =
    "Usage: mftcheck [DIR]\n"
    "       mftcheck --manifest FILE [DIR]\n"
    "       mftcheck --diff OLD NEW\n"
    "       mftcheck --help | --version\n"
    "\n"
    "Checks the tree DIR (default: the current folder) against DIR/updates2.mft, or FILE:\n"
    "DIR is walked and its files digested as mftgen does, updates2_deny.txt honoured. With\n"
    "--diff, compares two manifests by path. Each difference is one line on standard output, a\n"
    "word and the path: changed, missing, unreadable (listed, but it cannot be read), excluded,\n"
    "new or unlisted (a file mftgen cannot list, or a folder that cannot be read) for a tree;\n"
    "changed, removed or added for two manifests. The summary counts the files on disk as\n"
    "compared, new, unlisted or excluded. FILE may also be given as --manifest=FILE.\n"
    "\n"
    "Exit status: 0 no differences, 1 differences, 2 a manifest cannot be read or is\n"
    "malformed, DIR is not a folder, the arguments are wrong, or the report could not be\n"
    "written whole.\n";

int WrongArguments(const std::string& problem) {
  Say("mftcheck: " + problem + "\nTry 'mftcheck --help'.\n");
  return kTrouble;
}

int Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  std::string manifestName;
  bool diff = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    // A long option's value may follow it in the same argument, after '=', as GNU tools take it.
    const std::size_t equals =
        argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
    const std::string option = argument.substr(0, equals);
    const bool valueJoined = equals != std::string::npos;
    const bool takesValue = option == "--manifest";
    const bool known = takesValue || option == "--" || option == "--help" || option == "-h" ||
                       option == "--version" || option == "--diff";
    if (!known) return WrongArguments("unknown option '" + option + "'");
    if (valueJoined && !takesValue) return WrongArguments("option '" + option + "' takes no value");
    if (option == "--") {
      optionsEnded = true;
    } else if (option == "--help" || option == "-h") {
      return WriteStandard(StandardStream::kOutput, kUsage) ? kNoDifferences : kTrouble;
    } else if (option == "--version") {
      return WriteStandard(StandardStream::kOutput, "mftcheck " MFTGEN_VERSION "\n")
                 ? kNoDifferences
                 : kTrouble;
    } else if (option == "--diff") {
      diff = true;
    } else {  // --manifest
      if (!valueJoined && i + 1 == arguments.size())
        return WrongArguments("--manifest needs a file");
      if (!manifestName.empty()) return WrongArguments("--manifest given twice");
      manifestName = valueJoined ? argument.substr(equals + 1) : arguments[++i];
      if (manifestName.empty()) return WrongArguments("--manifest needs a file");
    }
  }
  if (diff) {
    if (!manifestName.empty()) return WrongArguments("--diff takes no --manifest");
    if (operands.size() != 2)
      return WrongArguments("--diff takes exactly two manifests, OLD and NEW");
    const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
    return StatusOf(DiffCommand(*fileSystem, operands[0], operands[1]));
  }
  if (operands.size() > 1) return WrongArguments("one folder at most");
  if (!operands.empty() && operands[0].empty()) return WrongArguments("an empty folder name");
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  return StatusOf(CheckCommand(*fileSystem, operands.empty() ? "." : operands[0], manifestName));
}

}  // namespace

// Whatever fails, the check ends with a message and status 2, never with the runtime's abort;
// a file size limit on standard output too.
int CheckMain(const std::function<std::vector<std::string>()>& arguments) {
  constexpr char kMemoryRanOut[] = "mftcheck: memory ran out\n";
  FailWritesPastSizeLimit();
  FitAllocatorToAddressSpace();
  // The C++ runtime sets memory aside at start for throwing once memory has run out; where
  // memory ran out before that, nothing can be thrown, and so nothing is tried.
  void* room = std::malloc(1024);
  if (room == nullptr) {
    Say(kMemoryRanOut);
    return kTrouble;
  }
  std::free(room);
  try {
    return Run(arguments());
  } catch (const std::bad_alloc&) {
    Say(kMemoryRanOut);
  } catch (...) {
    Say("mftcheck: the check failed\n");
  }
  return kTrouble;
}
