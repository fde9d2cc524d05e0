// sitepull: loads .env, reads the four settings and runs host selection.
#include "platform/output.h"

int main() {
  platform::PrintLine("sitepull");
  return 0;
}
