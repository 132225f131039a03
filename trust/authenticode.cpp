#include "trust/authenticode.h"

int checkAuthenticode() { return 0; }
