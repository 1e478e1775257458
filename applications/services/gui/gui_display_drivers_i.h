// What the GUI needs of the two display services: their records, the back panel's size and
// the draw calls that take a whole frame, copy or convert it and return at once.
#pragma once

#include <back_display/back_display.h>
#include <front_display/front_display.h>
