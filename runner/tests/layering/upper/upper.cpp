/*
 * Adds 1 to lower(), giving 2 when lower() returns 1.
 */
#include "upper.h"

#include "../lower/lower.h"

int upper() { return lower() + 1; }
