/*
 * Declares the function that sits one step above lower().
 */
#pragma once

int upper();
