// Where the build has no io_uring: files are opened and read one at a time.
#include "platform/ring.h"

std::unique_ptr<OpenReadRing> OpenReadRing::Make(unsigned) { return nullptr; }
