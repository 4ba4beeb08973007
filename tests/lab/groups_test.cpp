#include "lab/groups.h"
