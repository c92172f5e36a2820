// cfgkeeperctl: installs, removes, starts and stops the unit configuration service.
#include <iostream>

#include "tools/cfgkeeper/controller.h"

int main(int argc, char** argv) {
  pelmor::cfgkeeper::ServiceController controller(pelmor::cfgkeeper::DefaultControllerConfig(), std::cout);
  return controller.RunServiceCommand(argc, argv);
}
