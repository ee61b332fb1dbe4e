// placeholder until the text library lands
#include "text/text.h"
