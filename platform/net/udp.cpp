#include "platform/net/udp.h"
