#include "lab/summary.h"
