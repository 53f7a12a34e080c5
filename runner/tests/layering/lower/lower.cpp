/*
 * Supplies the constant 1 that the upper function builds on.
 */
#include "lower.h"

int lower() { return 1; }
