#include "orrery/support/error.h"
