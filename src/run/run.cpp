// placeholder until the run library lands
#include "run/run.h"
