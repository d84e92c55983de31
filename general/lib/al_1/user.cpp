#include "user.h"

extern "C" {
int DEBUG_LEVEL = 0;
}
