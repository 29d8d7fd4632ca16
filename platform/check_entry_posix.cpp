// POSIX entry of mftcheck: the arguments as they are.
#include <string>
#include <vector>

#include "platform/entry.h"

int main(int argc, char** argv) {
  return CheckMain([argc, argv] { return std::vector<std::string>(argv + 1, argv + argc); });
}
