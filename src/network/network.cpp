// placeholder until the network library lands
#include "network/network.h"
