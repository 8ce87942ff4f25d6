#include "demo_data/demo_data.h"
