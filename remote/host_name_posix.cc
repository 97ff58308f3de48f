#include <unistd.h>

#include <climits>
#include <string>

#include "remote/remote_labels.h"

namespace zarvo {

std::string local_host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
    return "localhost";
  }
  return name;
}

}  // namespace zarvo
