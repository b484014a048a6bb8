#include "DriveTable.h"
