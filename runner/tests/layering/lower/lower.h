/*
 * Declares the bottom function, which upper.cpp includes and calls.
 */
#pragma once

int lower();
