/*
 * Declares a lower() whose definition takes its value from upper().
 */
#pragma once

int lower();
