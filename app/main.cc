#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "common/log.h"

int main(int argc, char** argv) {
  // The settings file is in the locale's character encoding.
  std::setlocale(LC_CTYPE, "");
  const int status = zarvo::run_app(std::vector<std::string>(argv, argv + argc));
  // Workers are detached and never waited for: end without running static
  // destructors that a worker may still be using.
  zarvo::logger().flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
