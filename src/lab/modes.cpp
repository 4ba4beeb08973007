#include "lab/modes.h"
