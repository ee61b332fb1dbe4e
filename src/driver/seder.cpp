// placeholder until the driver lands
#include "driver/driver.h"

void seder(program&, run_streams) {}
