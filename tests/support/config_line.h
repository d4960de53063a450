// A Config as one comparable line, so that a test states every field at once
// and a failure shows the whole Config.
#pragma once

#include <string>

#include "config.h"

// "server=.. user=.. pass=.. file=.. dns=0|1 up=.. down=.. quick=0|1
// action=.. verbose=0|1", in the order of the Config's fields.
std::string ConfigLine(const Config& config);
