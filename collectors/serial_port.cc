/*
 * Defines the port interface's virtual destructor, once and out of line.
 */
#include "collectors/serial_port.h"

namespace zarvo {

SerialPort::~SerialPort() = default;

}  // namespace zarvo
