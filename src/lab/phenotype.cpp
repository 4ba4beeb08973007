#include "lab/phenotype.h"
