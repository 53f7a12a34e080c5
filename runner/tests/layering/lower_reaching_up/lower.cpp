/*
 * Defines lower() through upper(), so the dependency here points upwards.
 */
#include "lower.h"

#include "../upper/upper.h"

int lower() { return upper(); }
