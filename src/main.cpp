#include "utils/log.hpp"

int main() {
  vantreel::log::info("vantreel_core", "[App] starting");
  return 0;
}
