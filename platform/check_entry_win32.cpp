// Windows console entry of mftcheck: the wide command line's arguments, in the tool's form.
#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/path_win32.h"

int wmain(int argc, wchar_t** argv) {
  return CheckMain([argc, argv] {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(ToolPathOfWide(argv[i]));
    return arguments;
  });
}
