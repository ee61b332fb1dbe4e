// placeholder until the dataset library lands
#include "dataset/dataset.h"
