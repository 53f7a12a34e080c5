/*
 * Declares the entry points through which arriving and departing USB services are handled, either
 * drained directly or from notification callbacks.
 */
#pragma once

#include "platform/usb_registry.h"

namespace tando {

void drainAddedIterator(platform::ServiceIterator& iterator, const char* label, bool startup);
void deviceAddedCallback(void* context, platform::ServiceIterator& iterator);
void drainRemovedIterator(platform::ServiceIterator& iterator);
void deviceRemovedCallback(void* context, platform::ServiceIterator& iterator);

}  // namespace tando
