#pragma once

#include <string>

namespace tando::platform::linux_usb {

// USB interfaces whose own add event udev has finished with. udev hands an interface's event
// to its listeners only after its rules ran, the loading of the interface's driver module
// among them, and a freshly loaded USB driver binds to the interfaces it matches while it
// registers; so a settled interface that has no driver will not get one by itself. The
// device's own event comes before its interfaces', which is why a camera plugged in for the
// first time after boot is seen without a driver while uvcvideo is still being loaded.
// Written by the notification port's thread, read by the apply workers.
void noteInterfaceSettled(const std::string& syspath);
bool interfaceSettled(const std::string& syspath);
// Forgets the interfaces below a device that has gone.
void forgetSettledInterfacesOf(const std::string& deviceSyspath);

}  // namespace tando::platform::linux_usb
